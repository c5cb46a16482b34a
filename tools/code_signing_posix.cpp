#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/code_signing.h"
#include "tools/platform.h"

extern char** environ;

namespace {

// Runs `arguments`, the program's name first (looked for on PATH), with its standard output
// discarded, and waits for it to end; returns its wait status. Throws std::runtime_error when
// it cannot be started.
int run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::runtime_error(arguments[0] + ", which signs, cannot be run: " +
                             systemErrorText(static_cast<std::uint32_t>(error)));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waiting for " + arguments[0] + ": " +
                               systemErrorText(static_cast<std::uint32_t>(errno)));
    }
  }
  return status;
}

}  // namespace

CodeSigner codeSigner(const SigningKey& key) {
  return [key](const std::filesystem::path& input, const std::filesystem::path& signedCopy) {
    // SHA-256, named as the product; the one place that spells how installers are signed.
    std::vector<std::string> arguments = {
        "osslsigncode", "sign",   "-certs", key.certificate,  "-key", key.privateKey,
        "-h",           "sha256", "-n",     "Patch Installer"};
    if (!key.timestampUrl.empty()) arguments.insert(arguments.end(), {"-ts", key.timestampUrl});
    arguments.insert(arguments.end(), {"-in", input.string(), "-out", signedCopy.string()});
    const int status = run(arguments);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("osslsigncode could not sign the installer");
    }
  };
}
