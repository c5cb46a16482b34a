"""Game folders as the tests compare them."""
import os
import zipfile


def tree(root):
    """Files below root by relative path; a zip archive as its entries' contents, sorted by
    lower-cased name (what the installer keeps of an archive); any other file as its bytes."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            key = os.path.relpath(path, root).replace(os.sep, "/")
            try:
                with zipfile.ZipFile(path) as z:
                    files[key] = sorted((i.filename.lower(), z.read(i)) for i in z.infolist())
            except zipfile.BadZipFile:
                with open(path, "rb") as f:
                    files[key] = f.read()
    return files
