/*
 * On Windows, asking for a signer throws at once with instructions, so the caller gets no
 * CodeSigner to run.
 */
#include <stdexcept>

#include "tools/code_signing.h"

CodeSigner codeSigner(const SigningKey&) {
  throw std::runtime_error(
      "patchkit.exe does not sign: write the installer without --sign-cert, --sign-key and "
      "--timestamp, then sign it with signtool, Windows' own tool (Windows SDK), such as "
      "`signtool sign /fd SHA256 /f CERTIFICATE.pfx /tr TIMESTAMP_URL /td SHA256 patcher.exe`");
}
