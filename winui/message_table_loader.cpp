#include "winui/message_table_loader.h"

#include "engine/module_resource.h"
#include "resources/resource_ids.h"

std::optional<MessageTable> loadMessageTable(HMODULE module) {
  const std::optional<ByteView> bytes = loadModuleResource(module, "LOCAL", IDR_MESSAGES);
  if (!bytes) return std::nullopt;
  return MessageTable::parse(*bytes);
}
