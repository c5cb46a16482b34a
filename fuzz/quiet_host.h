#pragma once

#include <string>

#include "engine/install_host.h"

// A host for fuzz targets: shows nothing and answers every question Yes, so that a run goes as
// far as its input lets it.
class QuietHost final : public InstallHost {
 public:
  void setStatusText(const std::u16string&) override {}
  void setButtonText(const std::u16string&) override {}
  bool askYesNo(const std::u16string&) override { return true; }
  void showError(const std::u16string&, const FailureDetail&) override {}
  void closeDialog() override {}
};
