#pragma once

#include <filesystem>
#include <functional>
#include <string>

// Authenticode signing of the installers that patchkit writes, one file per system:
// code_signing_posix.cpp signs with osslsigncode (the build signs patcher.exe through it too);
// on Windows patchkit does not sign, and the system's own tool, signtool, does.

// A code-signing certificate and its private key (PEM files), and the time-stamping server to
// ask, if any (an empty URL: none).
struct SigningKey {
  std::string certificate;
  std::string privateKey;
  std::string timestampUrl;
};

// Writes `signedCopy`, which must not exist, as a copy of the executable `input` with an
// Authenticode signature (SHA-256). Throws std::runtime_error saying what failed; the signing
// tool's own report is then on standard error.
using CodeSigner = std::function<void(const std::filesystem::path& input,
                                      const std::filesystem::path& signedCopy)>;

// The signer that signs with `key`. Throws std::runtime_error on a system where patchkit does
// not sign (Windows), with the text that says how to sign there.
CodeSigner codeSigner(const SigningKey& key);
