#include "engine/install_run.h"

#include <exception>
#include <set>
#include <string>

#include "engine/archive_rebuild.h"
#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/install_host.h"
#include "engine/message_table.h"
#include "engine/package_container.h"
#include "engine/package_names.h"
#include "engine/payload_stream.h"
#include "engine/payload_walk.h"
#include "engine/staging.h"
#include "engine/version_stamp.h"
#include "engine/way_guard.h"

namespace {

[[noreturn]] void stagingFailed(const char* operation, const std::string& name, SystemError code) {
  throw InstallFailure::message(MSG_TEMP_WRITE_ERROR, {operation, name, code});
}

// Writes `content` as the whole of the new staging file `file`, piece by piece as it is decoded,
// flushed before it is closed, so that nothing committed can be torn by a power cut.
void writeStagingFile(File& file, const std::string& name, ContentReader& content) {
  for (ByteView piece = content.next(); !piece.empty(); piece = content.next()) {
    if (!file.write(piece)) stagingFailed("write the staging file", name, file.lastError());
  }
  if (!file.flush()) stagingFailed("flush the staging file", name, file.lastError());
  if (!file.close()) stagingFailed("close the staging file", name, file.lastError());
}

void stageLooseFile(const std::string& name, ContentReader& content, const InstallContext& context,
                    StagedNames& staged, WayGuard& way) {
  throwIfCancelled(context.flags);
  staged.push_back(name);
  const std::string staging = stageName(name);
  createParentFolders(staging, context.files, way);
  const std::unique_ptr<File> file = context.files.createFresh(staging);
  if (!file) stagingFailed("create the staging file", staging, context.files.lastError());
  writeStagingFile(*file, staging, content);
}

// Syncs the folder of each name once, and with `outward` each folder on the way to it too,
// innermost first.
void syncFolders(const StagedNames& names, bool outward, FileSystem& files) {
  // Folders by their names with the closing backslash; "" for the current folder.
  std::set<std::string> synced;
  for (const std::string& name : names) {
    for (std::string path = name;;) {
      const std::size_t slash = path.rfind('\\');
      const std::size_t folderEnd = slash == std::string::npos ? 0 : slash + 1;
      if (!synced.insert(path.substr(0, folderEnd)).second) break;
      files.syncFolderOf(path);
      // Never above the current folder or a drive's top folder.
      if (!outward || folderEnd <= 1 || path[folderEnd - 2] == ':') break;
      path.resize(folderEnd - 1);
    }
  }
}

void commit(const StagedNames& staged, FileSystem& files) {
  // What can be foreseen fails before the first replacement, with the folder as it was: a
  // target that a running game holds open, that is read-only, or that is a folder.
  for (const std::string& name : staged) {
    if (!files.canReplace(name)) {
      throw InstallFailure::unknown({"check that it can be replaced", name, files.lastError()});
    }
  }
  // Every staging file, and every folder made for one, is durable before the first
  // replacement: a replacement that reached the disk before the staging file it moves could
  // put a leftover of an earlier run in the target's place.
  syncFolders(staged, true, files);
  // Replace in one step: there must be no moment without either file.
  for (const std::string& name : staged) {
    if (!files.replaceFile(stageName(name), name)) {
      throw InstallFailure::unknown({"replace with its staging file", name, files.lastError()});
    }
  }
  syncFolders(staged, false, files);
}

// The run's work, record by record as the payload is walked and decoded: the stamp is checked
// at the version, each loose file and archive is staged; once the whole payload was read, the
// staged files are committed, each retired file is deleted, and the stamp is written.
class InstallWalk final : public PayloadVisitor {
 public:
  InstallWalk(const InstallContext& context, StagedNames& staged, WayGuard& way)
      : context_(context), staged_(staged), way_(way), names_(context.files) {}

  void version(PatchVersion level) override {
    level_ = level;
    way_.admit(std::string(kStampFileName), true);
    editionTag_ =
        checkVersionStamp(level, context_.files, context_.host, context_.messages).editionTag;
    context_.host.setStatusText(context_.messages.shown(MSG_INSTALLING));
  }

  void looseFile(const std::string& name, ContentReader& content) override {
    admitWritten(name);
    stageLooseFile(name, content, context_, staged_, way_);
  }

  void archive(PayloadArchive& record) override {
    admitWritten(record.name());
    staged_.push_back(record.name());
    rebuildArchive(record, context_.files, context_.flags);
  }

  void payloadEnded(const std::vector<std::string>& deletions,
                    std::uint32_t trailingBytes) override {
    for (const std::string& name : deletions) {
      admit(name);
      names_.admitDeleted(name);
      // Deleting a link removes the link alone: only the way to it matters.
      way_.admit(name, false);
    }
    commit(staged_, context_.files);
    // A retired file that cannot be deleted stays; that is no failure.
    for (const std::string& name : deletions) context_.files.deleteFile(name);
    // The deletions are durable before the stamp that says the new level, which is written
    // before the end check; that undoes nothing.
    syncFolders(deletions, false, context_.files);
    writeVersionStamp(level_, editionTag_, context_.files);
    if (trailingBytes != 0) {
      throw InstallFailure::unknown(
          {"read the payload: " + std::to_string(trailingBytes) + " bytes after the last record"});
    }
  }

 private:
  void admit(const std::string& name) const {
    if (context_.admitName) context_.admitName(name);
  }

  // A loose file or an archive: its name, and the file itself where it is there, which the run
  // reads or replaces.
  void admitWritten(const std::string& name) {
    admit(name);
    names_.admitWritten(name);
    way_.admit(name, true);
  }

  const InstallContext& context_;
  StagedNames& staged_;
  WayGuard& way_;
  // Each name is checked before it is acted on, and all of them before the commit: one that
  // would harm the game ends the run with nothing changed.
  PackageNames names_;
  PatchVersion level_ = 0;
  std::string editionTag_;
};

void install(const InstallContext& context, StagedNames& staged, WayGuard& way) {
  PayloadStream payload(openContainer(context.loadPackage()));
  InstallWalk walk(context, staged, way);
  walkPayload(payload, walk);
  context.host.setStatusText(context.messages.shown(MSG_SUCCESS));
  context.host.setButtonText(context.messages.shown(MSG_CLOSE));
  context.flags.installDone.store(true);
}

// Reports the failure, deletes every staging file of the run and closes the dialog. The
// decoder was stopped, and every open file closed, when the failure left install().
void rollBack(const InstallContext& context, const StagedNames& staged,
              const InstallFailure& failure) {
  if (failure.kind() != FailureKind::Quiet) {
    context.host.showError(failure.text(context.messages), failure.detail());
  }
  for (const std::string& name : staged) context.files.deleteFile(stageName(name));
  context.host.closeDialog();
}

}  // namespace

InstallOutcome runInstall(const InstallContext& context) {
  StagedNames staged;
  WayGuard way(context.files, context.followLinks);
  try {
    install(context, staged, way);
    return InstallOutcome::Installed;
  } catch (const InstallFailure& failure) {
    rollBack(context, staged, failure);
    return failure.kind() == FailureKind::Quiet ? InstallOutcome::Quiet : InstallOutcome::Reported;
  } catch (const std::exception& error) {
    // Outside the failure model (no memory for a piece, a name or a list): reported as unknown.
    rollBack(context, staged, InstallFailure::unknown({std::string("run: ") + error.what()}));
    return InstallOutcome::Reported;
  }
}
