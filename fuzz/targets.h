// The fuzz targets: each decodes one input into the calls a host could make
// of one entry (KV3_CFSF and KV3_DSMARC together), makes them by name and
// checks what may be checked of any input: nothing left allocated, the
// neutral result and untouched arrays for a malformed call, and the bounds
// of the texts handed back.
//
// Input layouts (the readers of harness.h):
//   unpack: shape CFSF, shape DSMARC, sizing, fail, pad, [u16], record
//           (the rest)
//   srmarc, srms: shape, fail, options, record (text or element list),
//           work list (element list), six length deltas, [out length],
//           pad, [u16]
//   card:   shape, fail, mode, parts, source, record, three length deltas
//   cut:    shape, fail, four numbers, text
//   fill:   shape, fail, count kind and count, image
//   tran:   shape, fail, text, from-list, to-list
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "talvik/host.h"
#include "talvik/marc.h"
#include "talvik/module.h"

namespace talvik::fuzz {

// KV3_CFSF and KV3_DSMARC on any bytes as the record, with arrays of the
// counted length, shorter, longer or empty, preset in several ways.
inline void run_unpack(Host& host, Reader in) {
  constexpr const char* kTarget = "unpack";
  constexpr std::uint8_t kPadRecord = 0x5A;
  const Shape count_shape = Shape::read(in);
  const Shape unpack_shape = Shape::read(in);
  const std::uint8_t sizing = in.byte();
  const std::size_t fail_at = failing_allocation(in.byte());
  // Rarely a long record: the rest followed by up to 65535 field
  // terminators, for addresses far into the string. Terminators, since a
  // long record without them costs a scan of the rest per directory entry.
  const bool padded = in.byte() == kPadRecord;
  const std::size_t pad = padded ? in.u16() : 0;
  std::string record(in.rest());
  record.append(pad, marc::kFieldEnd);
  const Value text = Value::string(record);

  const Value counted = call(host, kTarget, "KV3_CFSF",
                             count_shape.apply({text}, {Wanted::string}));
  require(counted.is_numeric(), kTarget, "KV3_CFSF gave no number");
  if (!count_shape.well_formed()) {
    require(counted.number_value() == 0, kTarget,
            "KV3_CFSF answered a malformed call with a count");
  }
  const long count = std::max(0L, static_cast<long>(counted.number_value()));

  long length = count;
  switch (sizing % 8) {
    case 1:
      length = std::max(0L, count - 1);
      break;
    case 2:
      length = count + 1;
      break;
    case 3:
      length = 0;
      break;
    case 4:
      length = count + 16;
      break;
    case 5:
      length = 1;
      break;
    case 6:
      length = count / 2;
      break;
    case 7:
      length = count * 2 + 3;
      break;
    default:
      break;
  }
  // One of the arrays one element shorter than the others, now and then.
  const int shorter = (sizing >> 5) & 3;
  auto sized = [&](int which) {
    return static_cast<std::size_t>(
        std::max(0L, length - (shorter == which ? 1 : 0)));
  };
  Value value_preset, code_preset, start_preset = Value::logical(false);
  switch ((sizing >> 3) & 3) {
    case 1:
      start_preset = Value();
      break;
    case 2:
      value_preset = Value::string("?");
      code_preset = Value::string("????");
      break;
    case 3:
      value_preset = code_preset = start_preset = Value::integer(0);
      break;
    default:
      break;
  }
  const Value values = Value::array(sized(1), value_preset);
  const Value codes = Value::array(sized(2), code_preset);
  const Value starts = Value::array(sized(3), start_preset);

  const Value before[] = {clone(values), clone(codes), clone(starts)};
  const Value unpacked =
      call(host, kTarget, "KV3_DSMARC",
           unpack_shape.apply(
               {text, values, codes, starts},
               {Wanted::string, Wanted::array, Wanted::array, Wanted::array}),
           fail_at);
  require(unpacked.is_logical(), kTarget, "KV3_DSMARC gave no logical value");
  if (!unpack_shape.well_formed()) {
    require(!unpacked.truth(), kTarget,
            "KV3_DSMARC answered a malformed call with true");
    require(same(values, before[0]) && same(codes, before[1]) &&
                same(starts, before[2]),
            kTarget, "KV3_DSMARC wrote into arrays of a malformed call");
    return;
  }
  if (fail_at == 0) {
    require(unpacked.truth(), kTarget, "KV3_DSMARC did not return true");
  }
  // What it wrote: codes of four characters, true marks, strings as values.
  for (std::size_t i = 1; i <= codes.length(); ++i) {
    if (same(codes.at(i), before[1].at(i))) continue;
    require(codes.at(i).is_string() && codes.at(i).text().size() == 4, kTarget,
            "KV3_DSMARC stored a code that is not four characters");
  }
  for (std::size_t i = 1; i <= starts.length(); ++i) {
    if (same(starts.at(i), before[2].at(i))) continue;
    require(starts.at(i).is_logical() && starts.at(i).truth(), kTarget,
            "KV3_DSMARC stored a field-start mark other than true");
  }
  for (std::size_t i = 1; i <= values.length(); ++i) {
    if (same(values.at(i), before[0].at(i))) continue;
    require(values.at(i).is_string(), kTarget,
            "KV3_DSMARC stored a value that is not a string");
  }
}

// KV3_SRMARC (ten parameters) or KV3_SRMS (eight): record arrays unpacked
// from a fuzzed record or built from an element list, any work list, output
// arrays of any length, inputs shorter or longer than each other, arrays
// beyond the data model's lengths, and outputs that are the inputs.
inline void run_listing(Host& host, Reader in, bool srmarc) {
  const char* target = srmarc ? "srmarc" : "srms";
  const char* name = srmarc ? "KV3_SRMARC" : "KV3_SRMS";
  constexpr std::uint8_t kPadArrays = 0x5A;
  const Shape shape = Shape::read(in);
  const std::size_t fail_at = failing_allocation(in.byte());
  const std::uint8_t options = in.byte();

  Columns record =
      (options & 1) != 0 ? unpack(host, target, text(in)) : element_list(in);
  Columns work = element_list(in);
  int deltas[6];
  for (int& delta : deltas) delta = static_cast<std::int8_t>(in.byte());

  std::size_t out_length = 0;
  const std::size_t rows = record.codes.size() + work.codes.size();
  switch ((options >> 1) & 3) {
    case 0:  // enough for the usual listing
      out_length = std::min<std::size_t>(
          4096, rows + (record.codes.size() + 1) * (work.codes.size() + 1));
      break;
    case 1:
      out_length = in.byte();
      break;
    case 2:
      out_length = 0;
      break;
    default:
      out_length = 1;
      break;
  }
  // Rarely, beyond the lengths the tables are sized for: NIL elements,
  // which match nothing and keep the listing short.
  if (in.byte() == kPadArrays) {
    const std::size_t padded = 16384 + in.u16() % 32768;
    record.codes.resize(padded);
    record.values.resize(padded);
    record.starts.resize(padded, Value::logical(false));
  }

  const Value record_codes = resized(record.codes, deltas[0]);
  const Value record_values = resized(record.values, deltas[1]);
  const Value record_starts = resized(record.starts, deltas[2]);
  const Value work_codes = resized(work.codes, deltas[3]);
  const Value work_prompts = resized(work.values, deltas[4]);
  const Value work_starts = resized(work.starts, deltas[5]);

  const Value mark_preset =
      (options & 0x08) != 0 ? Value::logical(false) : Value();
  const Value text_preset =
      (options & 0x40) != 0 ? Value::string("old") : Value();
  const bool aliased = (options & 0x10) != 0;
  const Value out_marks =
      aliased ? record_starts : Value::array(out_length, mark_preset);
  const Value out_codes =
      aliased ? record_codes : Value::array(out_length, text_preset);
  const Value out_prompts =
      aliased ? work_prompts : Value::array(out_length, text_preset);
  const Value out_values =
      aliased ? record_values : Value::array(out_length, text_preset);

  const Value inputs[] = {record_codes, record_values, work_codes,
                          work_prompts, record_starts, work_starts};
  const Value outputs[] = {out_marks, out_codes, out_prompts, out_values};
  std::vector<Value> inputs_before, outputs_before;
  for (const Value& v : inputs) inputs_before.push_back(clone(v));
  for (const Value& v : outputs) outputs_before.push_back(clone(v));

  std::vector<Arg> args = {record_codes, record_values, work_codes,
                           work_prompts, out_marks,     out_codes,
                           out_prompts,  out_values};
  if (srmarc) {
    args.emplace_back(record_starts);
    args.emplace_back(work_starts);
  }
  const std::vector<Wanted> arrays(args.size(), Wanted::array);
  const Value result =
      call(host, target, name, shape.apply(std::move(args), arrays), fail_at);

  if (!shape.well_formed()) {
    require(result.is_numeric() && result.number_value() == 0, target,
            "a malformed call did not give 0");
    for (std::size_t i = 0; i < 6; ++i) {
      require(same(inputs[i], inputs_before[i]), target,
              "a malformed call changed an array");
    }
    for (std::size_t i = 0; i < 4; ++i) {
      require(same(outputs[i], outputs_before[i]), target,
              "a malformed call changed an array");
    }
    return;
  }
  if (fail_at == 0) {
    require(result.is_numeric(), target, "the listing gave no row count");
  }
  if (aliased) return;
  for (std::size_t i = 0; i < 6; ++i) {
    require(same(inputs[i], inputs_before[i]), target,
            "the listing changed an input array");
  }
  if (fail_at != 0 || result.number_value() < 0) return;
  // Rows 1 to the count hold texts and a logical mark (KV3_SRMS stores
  // only true ones); the elements after them stay as they were.
  const double rows_written = result.number_value();
  for (std::size_t i = 1; i <= out_length; ++i) {
    const bool row = static_cast<double>(i) <= rows_written;
    const Value& mark = out_marks.at(i);
    if (!same(mark, outputs_before[0].at(i))) {
      require(row && mark.is_logical() && (srmarc || mark.truth()), target,
              "the listing stored a mark it may not store");
    } else if (row && srmarc) {
      require(mark.is_logical(), target, "a row of KV3_SRMARC has no mark");
    }
    for (std::size_t k = 1; k < 4; ++k) {
      const Value& stored = outputs[k].at(i);
      if (row) {
        require(stored.is_string(), target, "a row lacks a text");
      } else {
        require(same(stored, outputs_before[k].at(i)), target,
                "the listing stored past its row count");
      }
    }
  }
}

// KV3_CARD on unpacked fuzzed records and on element lists, every mode,
// card_parts arrays of any length and preset.
inline void run_card(Host& host, Reader in) {
  constexpr const char* kTarget = "card";
  const Shape shape = Shape::read(in);
  const std::size_t fail_at = failing_allocation(in.byte());

  Value mode;
  switch (in.byte() % 8) {
    case 0:
      mode = Value::integer(1);
      break;
    case 1:
      mode = Value::integer(2);
      break;
    case 2:
      mode = Value::integer(3);
      break;
    case 3:
      mode = Value::integer(0);
      break;
    case 4:
      mode = Value::integer(-1);
      break;
    case 5:
      mode = Value::integer(static_cast<std::int16_t>(in.u16()));
      break;
    case 6:
      mode = Value::number(1.5);
      break;
    default:
      mode = Value::integer(65538);  // reads as 2
      break;
  }
  const std::uint8_t parts = in.byte();
  constexpr std::size_t kPartsLengths[] = {4, 0, 1, 2, 3, 5, 8, 4};
  Value part_preset;
  switch ((parts >> 3) & 3) {
    case 1:
      part_preset = Value::string("old");
      break;
    case 2:
      part_preset = Value::integer(7);
      break;
    default:
      break;
  }
  const Value card_parts = Value::array(kPartsLengths[parts % 8], part_preset);

  const std::uint8_t source = in.byte();
  Columns record =
      (source & 1) != 0 ? unpack(host, kTarget, text(in)) : element_list(in);
  int deltas[3];
  for (int& delta : deltas) delta = static_cast<std::int8_t>(in.byte());
  const Value codes = resized(record.codes, deltas[0]);
  const Value values = resized(record.values, deltas[1]);
  const Value starts = resized(record.starts, deltas[2]);

  const Value inputs[] = {codes, values, starts};
  std::vector<Value> inputs_before;
  for (const Value& v : inputs) inputs_before.push_back(clone(v));
  const Value parts_before = clone(card_parts);

  const Value result =
      call(host, kTarget, "KV3_CARD",
           shape.apply({codes, values, starts, mode, card_parts},
                       {Wanted::array, Wanted::array, Wanted::array,
                        Wanted::numeric, Wanted::array}),
           fail_at);

  for (std::size_t i = 0; i < 3; ++i) {
    require(same(inputs[i], inputs_before[i]), kTarget,
            "KV3_CARD changed an input array");
  }
  if (!shape.well_formed()) {
    require(result.is_string() && result.text() == "Bad", kTarget,
            "a malformed call did not give \"Bad\"");
    require(same(card_parts, parts_before), kTarget,
            "a malformed call changed card_parts");
    return;
  }
  if (fail_at == 0) {
    require(result.is_string() && result.text().empty(), kTarget,
            "KV3_CARD did not return \"\"");
  }
  // Parts mode writes elements 1 to 4, whole-card mode 1 and 4, any other
  // mode 4 alone.
  const std::int16_t card_mode = as_int16(mode);
  for (std::size_t i = 1; i <= card_parts.length(); ++i) {
    const Value& part = card_parts.at(i);
    if (same(part, parts_before.at(i))) continue;
    const bool writable = i == 4 ||
                          (i == 1 && (card_mode == 1 || card_mode == 2)) ||
                          (i <= 3 && card_mode == 1);
    require(writable, kTarget, "KV3_CARD wrote a part its mode does not");
    require(part.is_string(), kTarget,
            "KV3_CARD stored a part that is no string");
    require(part.text().size() <= std::size_t{kCardTextLimit}, kTarget,
            "a card part does not fit the card text");
  }
}

// CUT on any text, indents, width and mode.
inline void run_cut(Host& host, Reader in) {
  constexpr const char* kTarget = "cut";
  constexpr std::size_t kLongestResult = std::size_t{kCutLimit};
  const Shape shape = Shape::read(in);
  const std::size_t fail_at = failing_allocation(in.byte());
  const Value first_indent = number(in);
  const Value indent = number(in);
  const Value width = number(in);
  const Value mode = number(in);
  const Value laid_out = Value::string(text(in));

  const Value result =
      call(host, kTarget, "CUT",
           shape.apply({laid_out, first_indent, indent, width, mode},
                       {Wanted::string, Wanted::numeric, Wanted::numeric,
                        Wanted::numeric, Wanted::numeric}),
           fail_at);
  if (!shape.well_formed()) {
    require(result.is_nil(), kTarget, "a malformed call gave a result");
    return;
  }
  if (fail_at == 0) {
    require(result.is_string(), kTarget, "CUT gave no string");
  }
  const std::string_view lines = result.text();
  require(lines.size() <= kLongestResult, kTarget,
          "the result of CUT does not fit its buffer");
  if (fail_at != 0) return;

  // A text that fits (16-bit sums) comes back after the first indent as it
  // is. Otherwise, with indents of 0 or more that leave every line room for
  // the break rules, no line holds more than width + 1 characters.
  const std::string_view whole = laid_out.text();
  const std::string_view chars = whole.substr(0, whole.find('\0'));
  const std::int16_t first = as_int16(first_indent);
  const std::int16_t next = as_int16(indent);
  const std::int16_t line_width = as_int16(width);
  const auto fit_length = static_cast<std::int16_t>(
      static_cast<std::int16_t>(chars.size()) + first);
  if (fit_length <= line_width) {
    const std::string expected =
        std::string(static_cast<std::size_t>(std::max<int>(first, 0)), ' ') +
        std::string(chars) + "\r\n";
    if (expected.size() <= kLongestResult) {
      require(lines == expected, kTarget,
              "a text that fits did not come back as it is");
    }
    return;
  }
  if (first < 0 || next < 0 || line_width - first < 4 ||
      line_width - next < 4 ||
      chars.find_first_of("\r\n") != std::string_view::npos) {
    return;
  }
  for (std::size_t from = 0; from < lines.size();) {
    const std::size_t end = std::min(lines.find("\r\n", from), lines.size());
    require(end - from <= static_cast<std::size_t>(line_width) + 1, kTarget,
            "a line is longer than the width and one character");
    from = end + 2;
  }
}

// KV_FILL on any image and count; parameters of any number and type. Its
// only error is the fatal memory error, when its allocation fails.
inline void run_fill(Host& host, Reader in) {
  constexpr const char* kTarget = "fill";
  const Shape shape = Shape::read(in);
  const std::size_t fail_at = failing_allocation(in.byte());
  Value count;
  switch (in.byte() % 8) {
    case 0:
      count = Value::integer(static_cast<std::int8_t>(in.byte()));
      break;
    case 1:
      count = Value::integer(static_cast<std::int16_t>(in.u16()));
      break;
    case 2:
      count = Value::integer(static_cast<std::int32_t>(in.u32()));
      break;
    case 3:
      count = Value::number(static_cast<std::int16_t>(in.u16()) / 4.0);
      break;
    case 4:
      break;
    case 5:
      count = Value::string("2");
      break;
    case 6:
      count = Value::logical(true);
      break;
    default:
      count = Value::date(static_cast<std::int32_t>(in.u32()));
      break;
  }
  const std::string image(text(in));
  const std::vector<Arg> args = shape.apply({Value::string(image), count},
                                            {Wanted::string, Wanted::numeric});

  Value result;
  try {
    result = call(host, kTarget, "KV_FILL", args, fail_at);
  } catch (const HostError& error) {
    require(fail_at == 1, kTarget, "KV_FILL raised an error with memory left");
    require(error.kind() == HostError::Kind::fatal_memory &&
                error.code() == kFatalMemoryError,
            kTarget, "KV_FILL raised an error other than 5304");
    return;
  }
  require(result.is_string(), kTarget, "KV_FILL gave no string");
  require(result.text().size() <= std::size_t{kFillImageLimit}, kTarget,
          "the image of KV_FILL does not fit its buffer");
  if (args.empty() || !args[0].value.is_string()) return;
  // Character bytes come back as they were, attribute bytes as they were
  // or 7.
  const std::string_view filled = result.text();
  require(filled.size() <= image.size(), kTarget,
          "KV_FILL gave back more than the image");
  for (std::size_t i = 0; i < filled.size(); ++i) {
    const bool kept = filled[i] == image[i];
    require(kept || (i % 2 == 1 && filled[i] == 7), kTarget,
            "KV_FILL changed a byte other than an attribute to 7");
  }
}

// MC_TRAN on any text and lists, parameters of any number and type.
inline void run_tran(Host& host, Reader in) {
  constexpr const char* kTarget = "tran";
  const Shape shape = Shape::read(in);
  const std::size_t fail_at = failing_allocation(in.byte());
  const std::string strings[] = {text(in), text(in), text(in)};
  // A length of 32768 or more reads as negative, so as empty.
  bool empty = false;
  for (const std::string& s : strings) {
    empty = empty || static_cast<std::int16_t>(s.size()) <= 0;
  }
  const std::vector<Arg> args =
      shape.apply({Value::string(strings[0]), Value::string(strings[1]),
                   Value::string(strings[2])},
                  {Wanted::string, Wanted::string, Wanted::string});
  const bool neutral = !shape.well_formed() || empty;

  Value result;
  try {
    result = call(host, kTarget, "MC_TRAN", args, fail_at);
  } catch (const HostError& error) {
    require(!neutral && fail_at == 1, kTarget,
            "MC_TRAN raised an error with memory left");
    require(error.kind() == HostError::Kind::fatal_memory &&
                error.code() == kFatalMemoryError,
            kTarget, "MC_TRAN raised an error other than 5304");
    return;
  }
  require(result.is_string(), kTarget, "MC_TRAN gave no string");
  if (neutral) {
    require(result.text().empty(), kTarget,
            "MC_TRAN answered a malformed call with text");
    return;
  }
  require(result.text().size() <= strings[0].size(), kTarget,
          "MC_TRAN gave back more than the text");
}

}  // namespace talvik::fuzz
