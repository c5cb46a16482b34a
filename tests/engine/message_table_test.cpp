/*
 * Checks how a resource of UTF-16LE text becomes a table of messages looked up by id. resourceOf
 * builds input bytes, MessageTable::parse turns them into a table, and slotsOf copies the slots
 * out so that a whole table can be compared at once. The shipped resource is checked text by text,
 * small made-up resources pin down how lines are split, and the last tests cover a moved and a
 * default-constructed table.
 */
#include "engine/message_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "resources/message_resource.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Resource bytes: the two given leading bytes, then `text` as UTF-16LE.
Bytes resourceOf(std::u16string_view text, Bytes mark = {0xFF, 0xFE}) {
  Bytes bytes = std::move(mark);
  for (const char16_t unit : text) {
    // Low byte first: the cast drops the upper half, so the unit 0x041E is stored as 0x1E, 0x04.
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// The slots of a table, with null kept apart from the empty text.
std::vector<std::optional<std::u16string>> slotsOf(const MessageTable& table) {
  std::vector<std::optional<std::u16string>> slots;
  for (std::size_t id = 0; id < kMessageCount; ++id) {
    const char16_t* text = table.text(static_cast<MessageId>(id));
    // A string must not be built from a null pointer, so null is sorted out first; an empty text
    // still becomes a present, empty value.
    slots.push_back(text ? std::optional<std::u16string>(text) : std::nullopt);
  }
  return slots;
}

TEST(MessageTable, ShippedResourceHoldsTheTwelveTexts) {
  const ByteView resource(kMessageResource, kMessageResourceSize);
  // The size adds up as 2 bytes of mark plus 520 units of two bytes: 498 units of text and eleven
  // CR LF pairs between the twelve lines.
  EXPECT_EQ(resource.size(), 1042u);
  EXPECT_EQ(resource[0], 0xFF);
  EXPECT_EQ(resource[1], 0xFE);
  const MessageTable table = MessageTable::parse(resource);
  const std::u16string expected[kMessageCount] = {
      u"Распаковка данных...",
      u"Идет установка патча. Пожалуйста, подождите...",
      u"Отмена",
      u"Установка патча успешно завершена!",
      u"Закрыть",
      u"Файл поврежден! Установка невозможна.",
      u"Неизвестная ошибка",
      u"Ошибка записи во временный файл. Возможно не хватает места на диске, на котором "
      u"расположена папка с игрой.",
      u"Данный патч предназначен только для русской версии!",
      u"Патч уже установлен! Хотите переустановить патч?",
      u"Установщик обнаружил, что уже установлена более новая версия. Все равно продолжить?",
      u"Укажите папку с игрой для установки патча:",
  };
  for (std::size_t id = 0; id < kMessageCount; ++id) {
    // Must stop the test on null, because the comparison below reads the pointer as a
    // zero-terminated string.
    ASSERT_NE(table.text(static_cast<MessageId>(id)), nullptr) << id;
    EXPECT_EQ(table.text(static_cast<MessageId>(id)), expected[id]) << id;
  }
}

TEST(MessageTable, LinesAreTakenAsTheLoaderFindsThem) {
  using Slots = std::vector<std::optional<std::u16string>>;
  const auto padded = [](Slots slots) {
    // The added slots are nullopt, so a case lists just the lines it has and expects null in the
    // rest.
    slots.resize(kMessageCount);
    return slots;
  };
  Bytes oddSized = resourceOf(u"a\r\nb");
  oddSized.push_back(0x41);
  struct Case {
    const char* name;
    Bytes resource;
    Slots expected;
  };
  // A CR ends a line and takes the following unit with it, whatever that is: "ab\rXcd" gives "ab"
  // and "cd", with X lost. What follows the last such pair is a line too, even when empty.
  const Case cases[] = {
      {"thirteen lines: the twelfth is cut at its CR",
       resourceOf(u"0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12"),
       {u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11"}},
      {"eleven lines leave the last slot null",
       resourceOf(u"0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10"),
       padded({u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10"})},
      {"an empty line is an empty text", resourceOf(u"a\r\n\r\nc"), padded({u"a", u"", u"c"})},
      {"CR LF after the last line adds an empty text", resourceOf(u"a\r\nb\r\n"),
       padded({u"a", u"b", u""})},
      {"an odd last byte is ignored", oddSized, padded({u"a", u"b"})},
      {"the mark alone is one empty text", resourceOf(u""), padded({u""})},
      {"the first two bytes are skipped whatever they hold", resourceOf(u"a", {'x', 'y'}),
       padded({u"a"})},
      {"the unit after a CR belongs to no line", resourceOf(u"ab\rXcd"), padded({u"ab", u"cd"})},
      {"a lone CR at the end closes the line", resourceOf(u"a\r\nb\r"), padded({u"a", u"b", u""})},
      {"fewer bytes than the mark read as the mark alone", Bytes{0xFF}, padded({u""})},
      {"no bytes at all read as the mark alone", Bytes{}, padded({u""})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slotsOf(MessageTable::parse(c.resource)), c.expected);
  }
}

TEST(MessageTable, TextsSurviveAMove) {
  // The resource bytes are a temporary that is gone after this statement, so the texts read below
  // cannot depend on them.
  MessageTable table = MessageTable::parse(resourceOf(u"first\r\nsecond"));
  const char16_t* second = table.text(MSG_INSTALLING);
  const MessageTable moved = std::move(table);
  // Compares addresses, not characters: a pointer handed out before the move must stay valid and
  // belong to the new table.
  EXPECT_EQ(moved.text(MSG_INSTALLING), second);
  EXPECT_EQ(std::u16string(moved.text(MSG_UNPACKING)), u"first");
}

TEST(MessageTable, DefaultTableIsAllNull) {
  const MessageTable table;
  for (std::size_t id = 0; id < kMessageCount; ++id) {
    EXPECT_EQ(table.text(static_cast<MessageId>(id)), nullptr);
  }
}

}  // namespace
