#pragma once

#include <string>

namespace CLI {
class App;
}

// `patchkit installer PACKAGE -o INSTALLER [--stub STUB] [--sign-cert PEM --sign-key PEM
// [--timestamp URL]]`: writes the installer that carries a package. The package is checked
// first, as the installer checks it (its SHA-1 digest and its header); then INSTALLER is
// written: a copy of the installer stub (patcher-stub.exe beside patchkit, unless named) whose
// resource RESOURCE_TYPE_PACKAGE / IDR_PACKAGE (language neutral) is the package, in place of any
// it held, with every other resource as the stub has it. Signed, when a certificate and its key are
// named, as the build signs; patchkit.exe (Windows) does not sign.
class InstallerCommand {
 public:
  // Adds the subcommand's options to `command`.
  void define(CLI::App& command);

  // Writes the installer and returns the exit code: 0 written; 1 the package fails the
  // installer's checks (the installer's text on standard error), the stub cannot carry it (it
  // says why), INSTALLER names the stub or the package, or writing or signing failed; 64 the
  // package or the stub cannot be read, or signing was asked of patchkit.exe. Nothing is
  // written unless the exit code is 0: the installer is made beside INSTALLER under another
  // name, and takes its place when whole.
  int run() const;

 private:
  std::string package_;
  std::string output_;
  std::string stub_;
  std::string certificate_;
  std::string privateKey_;
  std::string timestampUrl_;
};
