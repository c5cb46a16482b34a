/*
 * A function-local static parses the embedded bytes once, even when threads race to the first
 * call.
 */
#include "resources/message_resource.h"

const MessageTable& shippedMessages() {
  static const MessageTable table =
      MessageTable::parse(ByteView(kMessageResource, kMessageResourceSize));
  return table;
}
