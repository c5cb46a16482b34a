// patchkit: the command-line tool for the people who ship patches.

#include <CLI/CLI.hpp>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "engine/install_failure.h"
#ifdef _WIN32
#include "hardening/dll_search.h"
#endif
#include "tools/apply_command.h"
#include "tools/error_line.h"
#include "tools/exit_codes.h"
#include "tools/failure_report.h"
#include "tools/info_command.h"
#include "tools/installer_command.h"
#include "tools/pack_command.h"
#include "tools/platform.h"
#include "tools/text_encoding.h"
#include "tools/verify_command.h"

namespace {

// One subcommand: its name, what it does, how it reads its options and what it runs.
struct Subcommand {
  const char* name;
  const char* summary;
  std::function<void(CLI::App&)> define;
  std::function<int()> run;
};

// patchkit's work; returns the exit code. `arguments` is the command line in UTF-8, the
// program's name first.
int runPatchkit(const std::vector<std::string>& arguments) {
  CLI::App app("Builds, inspects and applies patch packages.", "patchkit");
  app.set_version_flag("--version", std::string("patchkit ") + PATCHER_VERSION);
  app.require_subcommand(1);
  // Options start with '-' on every system: on Windows, a '/' starts a path.
  app.allow_windows_style_options(false);

  PackCommand pack;
  InfoCommand info;
  ApplyCommand apply;
  VerifyCommand verify;
  InstallerCommand installer;
  const Subcommand subcommands[] = {
      {"pack", "Build the package that brings an old game folder to a new one",
       [&pack](CLI::App& command) { pack.define(command); }, [&pack] { return pack.run(); }},
      {"info", "Verify and unpack a package and list its records",
       [&info](CLI::App& command) { info.define(command); }, [&info] { return info.run(); }},
      {"apply", "Bring a game folder to a package's level, as the installer would",
       [&apply](CLI::App& command) { apply.define(command); }, [&apply] { return apply.run(); }},
      {"verify", "Check that a package brings an old game folder to a new one",
       [&verify](CLI::App& command) { verify.define(command); },
       [&verify] { return verify.run(); }},
      {"installer", "Write the installer that carries a package, from the installer stub",
       [&installer](CLI::App& command) { installer.define(command); },
       [&installer] { return installer.run(); }},
  };
  std::function<int()> chosen;
  for (const Subcommand& subcommand : subcommands) {
    CLI::App* command = app.add_subcommand(subcommand.name, subcommand.summary);
    subcommand.define(*command);
    command->callback([&chosen, &subcommand] { chosen = subcommand.run; });
  }

  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == static_cast<int>(CLI::ExitCodes::Success) ? kExitOk : kExitUsage;
  }
  // Whatever a command throws ends here, as a message and exit code 1: never as an abort.
  try {
    return chosen();
  } catch (const InstallFailure& failure) {
    reportFailure(failure);
  } catch (const std::bad_alloc&) {
    errorLine() << "out of memory" << std::endl;
  } catch (const std::exception& error) {
    errorLine() << error.what() << std::endl;
  } catch (...) {
    errorLine() << "a failure that says nothing of itself" << std::endl;
  }
  return kExitPackageFailed;
}

}  // namespace

#ifdef _WIN32
// The command line as typed, in UTF-16 (linked with -municode), so that every path survives
// whatever the system's code page.
extern "C" int wmain(int argc, wchar_t** argv) {
  // First of all, as the installer does: a publisher runs patchkit.exe beside the packages and
  // stubs that others sent, and no DLL among them may be loaded.
  restrictDllSearch();
  const ConsoleText console;
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i)
    arguments.push_back(utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  return runPatchkit(arguments);
}
#else
// The command line's bytes are taken as they are: UTF-8 on the systems patchkit runs on.
int main(int argc, char** argv) {
  const ConsoleText console;
  return runPatchkit(std::vector<std::string>(argv, argv + argc));
}
#endif
