/*
 * Hands the bytes that loadModuleResource finds to MessageTable::parse; without a resource,
 * parsing is not reached.
 */
#include "winui/message_table_loader.h"

#include "resources/resource_ids.h"
#include "winui/module_resource.h"

std::optional<MessageTable> loadMessageTable(HMODULE module) {
  const std::optional<ByteView> bytes =
      loadModuleResource(module, RESOURCE_TYPE_NAME(RESOURCE_TYPE_MESSAGES), IDR_MESSAGES);
  if (!bytes) return std::nullopt;
  return MessageTable::parse(*bytes);
}
