#include "tools/installer_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/install_failure.h"
#include "engine/package_container.h"
#include "resources/message_resource.h"
#include "tools/code_signing.h"
#include "tools/error_line.h"
#include "tools/exit_codes.h"
#include "tools/failure_report.h"
#include "tools/mapped_file.h"
#include "tools/pe/installer_image.h"
#include "tools/pe/unusable_image.h"
#include "tools/pending_file.h"
#include "tools/platform.h"
#include "tools/text_encoding.h"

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

// Writes `image` to `output`, signed by `signer` when there is one, through files beside it
// that take its place only when whole.
void writeInstaller(ByteView image, const fs::path& output,
                    const std::optional<CodeSigner>& signer) {
  PendingFile installer(output, ".tmp");
  if (signer) {
    const PendingFile unsignedCopy(output, ".unsigned.tmp");
    unsignedCopy.write(image);
    (*signer)(unsignedCopy.path(), installer.path());
  } else {
    installer.write(image);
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

  const std::optional<MappedFile> package = mapFileOrReport(package_);
  if (!package) return kExitUsage;
  try {
    openContainer(package->bytes());
  } catch (const InstallFailure& failure) {
    errorLine() << package_ << ": " << utf16ToUtf8(failure.text(shippedMessages())) << "\n"
                << describeFailure(failure.detail()) << "\n";
    return kExitPackageFailed;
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
    writeInstaller(installerImage(stub->bytes(), package->bytes()), output, signer);
    return kExitOk;
  } catch (const UnusableImage& error) {
    errorLine() << stubName << ": " << error.what() << "\n";
  } catch (const std::runtime_error& error) {
    errorLine() << error.what() << "\n";
  }
  return kExitPackageFailed;
}
