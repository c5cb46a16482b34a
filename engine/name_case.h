#pragma once

#include <string>

#include "engine/payload_name.h"

// How a file system compares names: two names are one file when their lower-cased forms are
// equal. This one is Windows-1251's rule (lowerCaseName), the tools' and every disk's but the
// installer's, which lower-cases in the system code page.
class NameCase {
 public:
  virtual ~NameCase() = default;

  // `name` lower-cased by this rule.
  virtual std::string lowerCase(std::string name) const { return lowerCaseName(std::move(name)); }
};
