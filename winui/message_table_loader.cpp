#include "winui/message_table_loader.h"

#include "resources/resource_ids.h"

std::optional<MessageTable> loadMessageTable(HMODULE module) {
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(IDR_MESSAGES), "LOCAL");
  if (resource == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, resource);
  if (loaded == nullptr) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
  const DWORD size = SizeofResource(module, resource);
  if (bytes == nullptr) return MessageTable::parse({});
  return MessageTable::parse(ByteView(bytes, size));
}
