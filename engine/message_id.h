#pragma once

#include <cstddef>

// The index of a user-visible text in the message table.
enum MessageId : int {
  MSG_UNPACKING = 0,
  MSG_INSTALLING = 1,
  MSG_CANCEL = 2,
  MSG_SUCCESS = 3,
  MSG_CLOSE = 4,
  MSG_FILE_DAMAGED = 5,
  MSG_UNKNOWN_ERROR = 6,
  MSG_TEMP_WRITE_ERROR = 7,
  MSG_WRONG_EDITION = 8,
  MSG_ALREADY_INSTALLED = 9,
  MSG_NEWER_INSTALLED = 10,
  MSG_CHOOSE_FOLDER = 11,
};

constexpr std::size_t kMessageCount = 12;
