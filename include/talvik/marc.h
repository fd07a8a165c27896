// The layout of an ISO 2709 record as the module reads it, and the element
// codes it unpacks the record into: for the module, its tools, tests,
// benchmarks and fuzz targets alike.
#pragma once

#include <cstddef>

namespace talvik::marc {

// The marks.
inline constexpr char kRecordEnd = 0x1D;  // after the last field
inline constexpr char kFieldEnd = 0x1E;   // after the directory and each field
inline constexpr char kSubfieldMark = 0x1F;  // before a subfield's code

// The leader: 24 characters, of which the module reads only the base address
// of the data, five digits from position 12. The record's length stands in
// its first five digits (the card command checks it).
inline constexpr std::size_t kLeaderSize = 24;
inline constexpr std::size_t kRecordLengthDigits = 5;
inline constexpr std::size_t kBaseAddressAt = 12;
inline constexpr std::size_t kBaseAddressDigits = 5;

// The directory: entries of 12 characters from the leader's end on, up to the
// first entry position that holds kFieldEnd. An entry holds the field's tag
// (3 digits) first, then its length (4, the field's kFieldEnd included) and
// its start (5, from the base address), in either order.
inline constexpr std::size_t kDirectoryStart = kLeaderSize;
inline constexpr std::size_t kEntrySize = 12;
inline constexpr std::size_t kTagSize = 3;
inline constexpr std::size_t kLengthDigits = 4;
inline constexpr std::size_t kStartDigits = 5;

// Where an entry holds the field's length and start.
struct EntryLayout {
  std::size_t length_at;
  std::size_t start_at;
};
inline constexpr EntryLayout kStandardEntry = {3, 7};  // tag, length, start
inline constexpr EntryLayout kSwappedEntry = {8, 3};   // tag, start, length

// Tags below 10 (000 to 009) are control fields, which hold data only; the
// others are data fields: two indicators, then the subfields.
inline constexpr int kFirstDataTag = 10;

// An element's code: the field's three tag characters, then the subfield's
// code character or one of the pseudo codes below.
inline constexpr std::size_t kCodeSize = kTagSize + 1;
inline constexpr char kControlFieldCode = '7';     // a control field's content
inline constexpr char kFirstIndicatorCode = '8';   // indicator 1
inline constexpr char kSecondIndicatorCode = '9';  // indicator 2

}  // namespace talvik::marc
