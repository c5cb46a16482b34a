"""Game folders as the tests compare them."""
import io
import os
import zipfile


def files(root):
    """Files below root by relative path, each as its bytes."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return found


def plant(root, planted):
    """Writes each of `planted`'s files (relative path: bytes) below root, making its folders."""
    for name, content in planted.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def tree(root):
    """Files below root by relative path; a zip archive as its entries' contents, sorted by
    lower-cased name (what the installer keeps of an archive); any other file as its bytes."""
    found = files(root)
    for key, data in found.items():
        try:
            with zipfile.ZipFile(io.BytesIO(data)) as z:
                found[key] = sorted((i.filename.lower(), z.read(i)) for i in z.infolist())
        except zipfile.BadZipFile:
            pass
    return found
