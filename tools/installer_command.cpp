#include "tools/installer_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/byte_streams.h"
#include "engine/install_failure.h"
#include "engine/package_container.h"
#include "tools/code_signing.h"
#include "tools/error_line.h"
#include "tools/exit_codes.h"
#include "tools/failure_report.h"
#include "tools/file_streams.h"
#include "tools/mapped_file.h"
#include "tools/pe/image_sink.h"
#include "tools/pe/installer_image.h"
#include "tools/pe/unusable_image.h"
#include "tools/pending_file.h"
#include "tools/platform.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

// The installer stub's name beside patchkit: the i686 tree builds it beside patchkit.exe, and
// `cmake --install` puts it beside patchkit; the native build tree holds a link of this name
// to the one that the i686 tree of the same checkout builds.
constexpr const char* kStubName = "patcher-stub.exe";

// Whether `a` and `b` name one existing file.
bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

// The installer's file, written as an image.
class InstallerFile final : public ImageSink {
 public:
  explicit InstallerFile(const fs::path& path) : out_(path) {}

  void write(ByteView bytes) override { out_.write(bytes); }
  void overwrite(std::uint64_t offset, ByteView bytes) override { out_.writeAt(offset, bytes); }
  void close() { out_.close(); }

 private:
  OutputFile out_;
};

// The package's bytes as they are copied into the installer, checked on their way.
class CheckedPackage final : public ByteSource {
 public:
  // Opens the package at `path`. Throws ToolError when it cannot be read, and InstallFailure
  // when it is too short to be one.
  explicit CheckedPackage(const fs::path& path) : file_(path), check_(file_.size()) {}

  // Its size when it was opened.
  std::uint64_t size() const { return file_.size(); }

  std::size_t read(std::span<std::uint8_t> buffer) override {
    const std::size_t count = file_.read(buffer);
    check_.update(ByteView(buffer).first(count));
    return count;
  }

  // Throws InstallFailure unless the package, read whole, passes.
  void finish() { check_.finish(); }

 private:
  InputFile file_;
  ContainerCheck check_;
};

// Writes the installer of `stub` carrying `package` to `output`, signed by `signer` when there
// is one, through files beside it that take its place only when whole and when the package,
// read whole on the way, passes its checks.
void writeInstaller(ByteView stub, CheckedPackage& package, const fs::path& output,
                    const std::optional<CodeSigner>& signer) {
  const auto write = [&](const fs::path& path) {
    InstallerFile file(path);
    writeInstallerImage(stub, ResourceBytes(package.size(), package), file);
    file.close();
    package.finish();
  };
  PendingFile installer(output, ".tmp");
  if (signer) {
    const PendingFile unsignedCopy(output, ".unsigned.tmp");
    write(unsignedCopy.path());
    (*signer)(unsignedCopy.path(), installer.path());
  } else {
    write(installer.path());
  }
  installer.commit();
}

}  // namespace

void InstallerCommand::define(CLI::App& command) {
  command.add_option("PACKAGE", package_, "The package that the installer carries")->required();
  command.add_option("-o,--output", output_, "The installer to write")->required();
  command.add_option("--stub", stub_,
                     std::string("The installer stub to start from (by default ") + kStubName +
                         " beside patchkit)");
  CLI::Option* certificate = command.add_option("--sign-cert", certificate_,
                                                "Sign with this code-signing certificate (PEM)");
  CLI::Option* key =
      command.add_option("--sign-key", privateKey_, "The certificate's private key (PEM)");
  certificate->needs(key);
  key->needs(certificate);
  command
      .add_option("--timestamp", timestampUrl_,
                  "The time-stamping server to ask for the signature's time")
      ->needs(certificate);
}

int InstallerCommand::run() const {
  std::optional<CodeSigner> signer;
  if (!certificate_.empty()) {
    try {
      signer = codeSigner({certificate_, privateKey_, timestampUrl_});
    } catch (const std::runtime_error& error) {
      errorLine() << error.what() << "\n";
      return kExitUsage;
    }
  }

  std::optional<CheckedPackage> package;
  try {
    package.emplace(pathFromUtf8(package_));
  } catch (const InstallFailure& failure) {
    reportPackageFailure(package_, failure);
    return kExitPackageFailed;
  } catch (const ToolError& error) {
    errorLine() << error.what() << "\n";
    return kExitUsage;
  }

  const std::string stubName = stub_.empty() ? utf8FromPath(programFolder() / kStubName) : stub_;
  const std::optional<MappedFile> stub = mapFileOrReport(stubName);
  if (!stub) {
    if (stub_.empty()) {
      errorLine() << "the installer stub is looked for beside patchkit; name one with "
                     "--stub\n";
    }
    return kExitUsage;
  }
  const fs::path output = pathFromUtf8(output_);
  for (const std::string& input : {stubName, package_}) {
    if (sameFile(output, pathFromUtf8(input))) {
      errorLine() << output_ << ": the installer would replace its own input " << input
                  << "; name another file\n";
      return kExitPackageFailed;
    }
  }

  try {
    const std::uint64_t largest = largestPackage(stub->bytes());
    if (package->size() > largest) {
      errorLine() << package_ << ": " << package->size() << " bytes, more than the " << largest
                  << " bytes that an installer can carry (its image must stay within "
                  << (kLargestImage >> 20) << " MiB to start in a 32-bit process); split the "
                  << "patch into two releases\n";
      return kExitPackageFailed;
    }
    writeInstaller(stub->bytes(), *package, output, signer);
    return kExitOk;
  } catch (const InstallFailure& failure) {
    reportPackageFailure(package_, failure);
  } catch (const UnusableImage& error) {
    errorLine() << stubName << ": " << error.what() << "\n";
  } catch (const std::runtime_error& error) {
    errorLine() << error.what() << "\n";
  }
  return kExitPackageFailed;
}
