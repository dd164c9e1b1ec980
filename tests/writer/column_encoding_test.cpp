// Column encoding: selection kinds, the sections each type writes, and every
// refusal with what it leaves in the output.
#include <gtest/gtest.h>

#include <functional>

#include "korvo/writer.h"
#include "support/morsels.h"
#include "support/parsed_files.h"
#include "support/vectors.h"
#include "support/written_files.h"

namespace korvo::testing {
namespace {

// ---- Refusals -----------------------------------------------------------------

struct RefusalCase {
  const char* label;
  // Builds the refused column afresh for each run; it follows a sound three-row int64 column named
  // 'good'.
  std::function<RawVector()> make;
  int32_t code;
  const char* message;
  size_t bytes_left;  // of the refused column, after the head and the good column
};

// Three rows in which only the 19-byte middle value goes to the arena, so the column has both slot
// bytes and arena bytes.
RawVector string_column_with_long_value() { return strings({"ab", "a string of 19 byte", "c"}); }

// Sets the elided flag and empties the arena, but leaves slot 1 at arena offset 0, so the writer
// meets an elided column without the trap offset; ElidedPayloadsWriteNoArena adds that offset.
RawVector elided_strings() {
  RawVector raw = string_column_with_long_value();
  raw.payloads_elided = 1;
  raw.arena.clear();
  return raw;
}

std::vector<RefusalCase> refusal_cases() {
  std::vector<RefusalCase> cases;
  // Physical type 5 needs a LogicalType and dense leaves logical empty, so nothing of the column
  // is written.
  cases.push_back({"LogicalTypeMissing",
                   [] {
                     return dense(BRISEL_LOGICAL_INT64_SUMMED, std::vector<int64_t>{1, 2, 3});
                   },
                   Malformed,
                   "column 'bad': physical type 5 requires a LogicalType descriptor and has none — "
                   "the stored bits would be uninterpretable",
                   0});
  cases.push_back(
      {"NullSelection",
       [] {
         // A null selection is refused here, over three rows; NoRowsNoValuesIsIdentity shows that
         // it passes when there are no rows.
         RawVector raw = dense_i64({1, 2, 3});
         raw.selection_null = true;
         return raw;
       },
       Malformed,
       "column 'bad': selection is null; the unified vector model guarantees it is never null", 0});
  // Code 5 at row 2 points past the two stored values; the refusal comes before any byte of the
  // column is written.
  cases.push_back({"CodeOutOfRangeAfterKindIsKnown",
                   [] {
                     return dictionary(BRISEL_INT64, std::vector<int64_t>{1, 2}, {1, 0, 5});
                   },
                   Malformed, "column 'bad': selection[2] == 5 is out of range for data_length 2",
                   0});
  cases.push_back({"StringBodyNull",
                   [] {
                     RawVector raw = strings({"a", "b", "c"});
                     raw.body_null = true;
                     return raw;
                   },
                   Malformed, "column 'bad': string vector has null data", 0});
  // slot_count overrides slots.size(), so three values claim only two slots.
  cases.push_back({"FewerSlotsThanValues",
                   [] {
                     RawVector raw = strings({"a", "b", "c"});
                     raw.slot_count = 2;
                     return raw;
                   },
                   Malformed, "column 'bad': data_length 3 exceeds slot count 2", 0});
  // The slot count still defaults to the three built slots, which the null array cannot back.
  cases.push_back({"NullSlotArray",
                   [] {
                     RawVector raw = strings({"a", "b", "c"});
                     raw.slots_null = true;
                     return raw;
                   },
                   Malformed, "column 'bad': 3 slots but null slot array", 0});
  cases.push_back({"ElidedSlotWithoutTrapValue", [] { return elided_strings(); }, Malformed,
                   "column 'bad': payloads_elided is set but slot 1 carries arena offset 0, "
                   "not the elided trap value",
                   0});
  // arena_used defaults to arena.size(), here 4, which an elided column must not have.
  cases.push_back({"ElidedWithArenaInUse",
                   [] {
                     RawVector raw = strings({"a", "b", "c"});
                     raw.payloads_elided = 1;
                     raw.arena = {1, 2, 3, 4};
                     return raw;
                   },
                   Malformed, "column 'bad': payloads_elided is set but arena_used is 4", 0});
  // A 13-byte value placed at offset 10 reaches byte 23, three bytes past the 20 that arena_used
  // reports.
  cases.push_back(
      {"SlotPastUsedArena",
       [] {
         RawVector raw = strings({"a", "b", "c"});
         raw.slots[0] = make_slot("thirteen byte", 10);
         raw.arena.assign(20, 'x');
         return raw;
       },
       Malformed, "column 'bad': slot 0 spans arena bytes [10, 23) but only 20 bytes are used", 0});
  // bytes_left is 3 * 16 because the slots section of three 16-byte slots is already in the image
  // when the null arena is found.
  cases.push_back({"ArenaNull",
                   [] {
                     RawVector raw = string_column_with_long_value();
                     raw.arena_null = true;
                     return raw;
                   },
                   Malformed, "column 'bad': arena_used is 19 but the arena is null", 3 * 16});
  // A dimension of 0 leaves FIXED_SIZE without an item width; in ItemWidthsFollowTheType,
  // dimension 3 gives 6 bytes per item.
  cases.push_back({"FixedSizeWithoutDimension",
                   [] {
                     RawVector raw = dense(BRISEL_FIXED_SIZE, std::vector<int64_t>{1, 2, 3});
                     raw.logical = logical_with_dimension(0);
                     return raw;
                   },
                   UnsupportedType, "column 'bad': no fixed item width for physical type 102", 0});
  // These physical types get no fixed item width, so the code is UnsupportedType rather than
  // Malformed.
  cases.push_back({"TypeWithoutWidth",
                   [] {
                     return dense(61, std::vector<int64_t>{1, 2, 3});
                   },
                   UnsupportedType, "column 'bad': no fixed item width for physical type 61", 0});
  cases.push_back({"TypeZero",
                   [] {
                     return dense(0, std::vector<int64_t>{1, 2, 3});
                   },
                   UnsupportedType, "column 'bad': no fixed item width for physical type 0", 0});
  cases.push_back({"TypeBeyondTheTable",
                   [] {
                     return dense(108, std::vector<int64_t>{1, 2, 3});
                   },
                   UnsupportedType, "column 'bad': no fixed item width for physical type 108", 0});
  // Offsets {0, 1, 1, 2} give three rows; their four int32 offsets, 16 bytes, are written before
  // the missing child is noticed.
  cases.push_back({"ArrayWithoutChildOwner",
                   [] {
                     RawVector raw = array_of({0, 1, 1, 2}, dense_i64({5, 6}));
                     raw.child.reset();
                     return raw;
                   },
                   Malformed,
                   "column 'bad': ARRAY column has no child owner; its elements are unreachable",
                   16});
  // The child's failure carries the child's own name, which is the parent's name plus '.element',
  // and it leaves the same 16 bytes of parent offsets.
  cases.push_back(
      {"ChildFailureNamesTheElement",
       [] {
         return array_of({0, 1, 1, 2},
                         dense(BRISEL_LOGICAL_INT64_SUMMED, std::vector<int64_t>{5, 6}));
       },
       Malformed,
       "column 'bad.element': physical type 5 requires a LogicalType descriptor and has none — "
       "the stored bits would be uninterpretable",
       16});
  // Vectors that a reader would refuse are refused before they are written.
  cases.push_back(
      {"IdentityFlagOnStoredSelection",
       [] {
         // Codes {1, 0, 2} make the kind STORED, which contradicts the SEL_IDENTITY flag.
         RawVector raw = dictionary(BRISEL_INT64, std::vector<int64_t>{1, 2, 3}, {1, 0, 2});
         raw.flags = SEL_IDENTITY;
         return raw;
       },
       Malformed, "column 'bad': SEL_IDENTITY is set but selection_kind is 2", 0});
  cases.push_back({"PermutationFlagOnConstant",
                   [] {
                     // One value shown on three rows is CONSTANT, while a permutation needs as
                     // many values as rows.
                     RawVector raw = dictionary(BRISEL_INT64, std::vector<int64_t>{1}, {0, 0, 0});
                     raw.flags = SEL_PERMUTATION;
                     return raw;
                   },
                   Malformed,
                   "column 'bad': SEL_PERMUTATION is set but data_length (1) != length (3)", 0});
  cases.push_back(
      {"PermutationFlagOverMoreValuesThanRows",
       [] {
         RawVector raw = dictionary(BRISEL_INT64, std::vector<int64_t>{1, 2, 3, 4}, {3, 0, 1});
         raw.flags = SEL_PERMUTATION;
         return raw;
       },
       Malformed, "column 'bad': SEL_PERMUTATION is set but data_length (4) != length (3)", 0});
  // Offsets are checked before they are written, so each of the offset cases leaves 0 bytes.
  cases.push_back({"ArrayOffsetNegative",
                   [] {
                     return array_of({0, -1, 1, 2}, dense_i64({5, 6}));
                   },
                   Malformed, "column 'bad': array offset[1] is negative (-1)", 0});
  cases.push_back({"ArrayOffsetsDecreasing",
                   [] {
                     // Offset 2 is followed by 1, and the message names the first decrease
                     // together with the value before it.
                     return array_of({0, 2, 1, 2}, dense_i64({5, 6}));
                   },
                   Malformed,
                   "column 'bad': array offsets are not monotonic (offset[2] == 1 follows 2)", 0});
  cases.push_back({"ArrayOffsetPastChild",
                   [] {
                     return array_of({0, 1, 2, 3}, dense_i64({5, 6}));
                   },
                   Malformed,
                   "column 'bad': array offset[3] == 3 addresses past the 2 child elements", 0});
  // ARRAY offsets are counted over rows: only the identity selection reads back.
  cases.push_back({"ArrayWithConstantSelection",
                   [] {
                     // One stored value with all-zero codes makes the kind CONSTANT; flags are
                     // cleared so that only the selection kind is at fault.
                     RawVector raw = array_of({0, 1, 1, 2}, dense_i64({5, 6}));
                     raw.data_length = 1;
                     raw.selection = {0, 0, 0};
                     raw.flags = 0;
                     return raw;
                   },
                   Malformed,
                   "column 'bad': ARRAY vector has selection_kind 0, not IDENTITY (1), "
                   "over 3 rows and 1 stored values — its offsets are counted over rows, "
                   "so only the identity selection can address them",
                   0});
  cases.push_back({"ArrayWithStoredSelection",
                   [] {
                     // A permutation of the three rows is STORED, and it is still refused because
                     // the offsets are read row by row.
                     RawVector raw = array_of({0, 1, 1, 2}, dense_i64({5, 6}));
                     raw.selection = {2, 0, 1};
                     raw.flags = 0;
                     return raw;
                   },
                   Malformed,
                   "column 'bad': ARRAY vector has selection_kind 2, not IDENTITY (1), "
                   "over 3 rows and 3 stored values — its offsets are counted over rows, "
                   "so only the identity selection can address them",
                   0});
  cases.push_back({"FixedWidthDataNull",
                   [] {
                     // Three int64 values declare 3 * 8 = 24 bytes behind a null data pointer.
                     RawVector raw = dense_i64({1, 2, 3});
                     raw.data_null = true;
                     return raw;
                   },
                   Malformed, "column 'bad': data is null but 24 bytes of values are declared", 0});
  cases.push_back({"BoolDataNull",
                   [] {
                     // Booleans are packed one bit per row, so three rows declare (3 + 7) / 8 = 1
                     // byte.
                     RawVector raw = dense(BRISEL_BOOL, std::vector<uint8_t>{1, 2, 3});
                     raw.data_null = true;
                     return raw;
                   },
                   Malformed, "column 'bad': data is null but 1 bytes of values are declared", 0});
  return cases;
}

class ColumnRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ColumnRefusal, FailsWithItsMessageAndLeavesItsSections) {
  const RefusalCase& c = GetParam();
  // The sound column comes first, so its 24 bytes are in the image before the bad column fails;
  // the expected size is the 16-byte head plus those 24 plus the refused column's bytes_left.
  CxxMorsel morsel = morsel_of({{"good", dense_i64({1, 2, 3})}, {"bad", c.make()}});
  ImageBuffer image;
  FileWriter writer;
  ASSERT_TRUE(writer.begin(WriteOptions(), &image).ok());
  const Status status = writer.add_row_group(morsel);
  EXPECT_EQ(status.code, c.code);
  EXPECT_EQ(status.message, c.message);
  EXPECT_EQ(image.size(), 16u + 24u + c.bytes_left);
  // The refused group is not counted, even though its bytes remain in the image.
  EXPECT_EQ(writer.row_group_count(), 0u);
  // The writer stays usable: a sound row group goes in after the leftovers.
  const size_t leftovers = image.size();
  // The next group goes after the leftovers: the directory's only entry starts where they end and
  // its first row is 0, so the refused rows never count toward row_count.
  ASSERT_TRUE(writer.add_row_group(morsel_of({{"good", dense_i64({4})}})).ok());
  ASSERT_TRUE(writer.finish().ok());
  const ParsedFile file = parse_file(contents_of(image));
  ASSERT_EQ(file.directory.size(), 1u);
  EXPECT_EQ(file.directory[0].byte_offset, leftovers);
  EXPECT_EQ(file.directory[0].first_row, 0u);
  EXPECT_EQ(file.header.row_count, 1u);
}

// Each case runs as its own test, named by its label.
INSTANTIATE_TEST_SUITE_P(Messages, ColumnRefusal, ::testing::ValuesIn(refusal_cases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return info.param.label;
                         });

TEST(ColumnRefusal, NestingDeeperThanReadersAcceptIsRefusedBeforeWriting) {
  // chain(n) wraps a one-row int64 vector in n - 1 single-row arrays, giving n levels when the
  // leaf is counted.
  auto chain = [](int levels) {
    RawVector node = dense_i64({1});
    for (int i = 1; i < levels; ++i) node = array_of({0, 1}, node);
    return node;
  };
  // 33 levels (a top-level column and 32 levels below it) are readable.
  const std::vector<uint8_t> image = write_one(morsel_of({{"deep", chain(33)}}));
  // Each level writes one section: offsets for every array level and data for the leaf.
  EXPECT_EQ(parse_file(image).row_groups[0].sections.size(), 33u);

  std::vector<uint8_t> refused;
  const Status status = write_morsel(morsel_of({{"deep", chain(34)}}), WriteOptions(), &refused);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "column 'deep': ARRAY nesting exceeds 32 levels; a reader would refuse the file");
  // Only the 16-byte head is in the image, so the depth is checked before any section is written.
  EXPECT_EQ(refused.size(), 16u);
}

// Sizes that do not fit 64 bits are refused before any value is read, so
// these vectors need no memory behind their declared counts.
TEST(ColumnRefusal, SizesBeyondSixtyFourBitsAreRefused) {
  RawVector wide;
  wide.type = BRISEL_FIXED_SIZE;
  // The item width comes out at twice the dimension (dimension 3 gives 6 bytes in
  // ItemWidthsFollowTheType), so 4294967295 values of 8589934590 bytes need about 3.7e19 bytes,
  // beyond 2^64, which is about 1.8e19.
  wide.logical = logical_with_dimension(0xFFFFFFFFu);
  wide.data = {1};
  wide.data_length = 0xFFFFFFFFu;  // no rows: kept as CONSTANT, nothing reads the values
  std::vector<uint8_t> image;
  Status status = write_morsel(morsel_of({{"w", wide}}), WriteOptions(), &image);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "column 'w': 4294967295 values of 8589934590 bytes overflow a 64-bit section size");
  EXPECT_EQ(image.size(), 16u);

  RawVector many_slots = strings({"a"});
  // 16-byte slots times 2^60 + 1 come to 2^64 + 16 bytes, 16 more than 64 bits can hold.
  many_slots.slot_count = (uint64_t{1} << 60) + 1;
  status = write_morsel(morsel_of({{"s", many_slots}}), WriteOptions(), &image);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "column 's': 1152921504606846977 slots overflow a 64-bit section size");
  // After this refusal too, the image holds only the 16-byte head.
  EXPECT_EQ(image.size(), 16u);
}

TEST(ColumnRefusal, LongNamesAreCutAt511Bytes) {
  // The message begins with the 8 bytes of "column '", so the 511-byte cut falls inside the
  // 650-byte name and none of the explanation remains.
  const std::string name(650, 'n');
  std::vector<uint8_t> image;
  const Status status =
      write_morsel(morsel_of({{name, dense(BRISEL_LOGICAL_INT64_SUMMED, std::vector<int64_t>{1})}}),
                   WriteOptions(), &image);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message.size(), 511u);
  EXPECT_EQ(status.message, ("column '" + name).substr(0, 511));
}

// ---- Selection kinds ----------------------------------------------------------------

struct KindCase {
  const char* label;
  std::function<RawVector()> make;
  // These hold the expected selection kind, the stored value count, and the kinds of the column's
  // sections in the order they are written.
  SelectionKind kind;
  uint32_t data_length;
  std::vector<uint16_t> section_kinds;
};

// These are the section kind codes as they appear in the parsed section entries.
constexpr uint16_t kData = 1, kSelection = 2, kValidity = 3, kSlots = 4, kArena = 5;

std::vector<KindCase> kind_cases() {
  std::vector<KindCase> cases;
  // With no rows and no values, even a null selection counts as IDENTITY, and an empty DATA
  // section is still written.
  cases.push_back({"NoRowsNoValuesIsIdentity",
                   [] {
                     RawVector raw = dense_i64({});
                     raw.selection_null = true;
                     return raw;
                   },
                   SelectionKind::IDENTITY,
                   0,
                   {kData}});
  // One stored value over zero rows stays CONSTANT, so data_length is 1 and the value is written.
  cases.push_back({"NoRowsWithValuesIsConstant",
                   [] {
                     // What brisel_vector_from_constant gives for length 0.
                     RawVector raw = dense_i64({42});
                     raw.length = 0;
                     raw.selection.clear();
                     raw.flags = 0;
                     return raw;
                   },
                   SelectionKind::CONSTANT,
                   1,
                   {kData}});
  cases.push_back({"EmptyArrayStillWritesOneOffset",
                   [] {
                     // Offsets {0} describe zero rows, yet that one offset is written as the DATA
                     // section; the empty child also carries a null selection.
                     RawVector raw = array_of({0}, dense_i64({}));
                     raw.child->selection_null = true;
                     return raw;
                   },
                   SelectionKind::IDENTITY,
                   0,
                   {kData}});
  cases.push_back({"IdentityCodes",
                   [] {
                     return dense_i64({5, 6, 7});
                   },
                   SelectionKind::IDENTITY,
                   3,
                   {kData}});
  // A single row with code 0 over a single value is the identity.
  cases.push_back({"OneRowCodeZeroIsIdentity",
                   [] { return dictionary(BRISEL_INT64, std::vector<int64_t>{9}, {0}); },
                   SelectionKind::IDENTITY,
                   1,
                   {kData}});
  // Codes that read 0, 1, 2, ... over a dictionary of more values than rows
  // keep their selection: IDENTITY would drop the values past the rows.
  cases.push_back({"OneRowCodeZeroOfTwoValuesIsStored",
                   [] {
                     return dictionary(BRISEL_INT64, std::vector<int64_t>{9, 8}, {0});
                   },
                   SelectionKind::STORED,
                   2,
                   {kData, kSelection}});
  cases.push_back({"IdentityCodesOverMoreValuesAreStored",
                   [] {
                     return dictionary(BRISEL_INT64, std::vector<int64_t>{1, 2, 3, 4}, {0, 1, 2});
                   },
                   SelectionKind::STORED,
                   4,
                   {kData, kSelection}});
  cases.push_back({"IdentityCodesOverMoreStringsAreStored",
                   [] {
                     // Three strings are shown on two rows with codes {0, 1}: STORED keeps the
                     // third slot, and the long second value still needs the arena.
                     RawVector raw = strings({"x", "a string longer than twelve", "z"});
                     raw.selection = {0, 1};
                     raw.length = 2;
                     raw.flags = 0;
                     return raw;
                   },
                   SelectionKind::STORED,
                   3,
                   {kSlots, kArena, kSelection}});
  // Four zero codes over one value are CONSTANT and need no SELECTION section.
  cases.push_back({"AllZeroIsConstant",
                   [] {
                     return dictionary(BRISEL_INT64, std::vector<int64_t>{9}, {0, 0, 0, 0});
                   },
                   SelectionKind::CONSTANT,
                   1,
                   {kData}});
  // The same codes over three values keep all of them, as STORED.
  cases.push_back({"AllZeroOverMoreValuesIsStored",
                   [] {
                     return dictionary(BRISEL_INT64, std::vector<int64_t>{1, 2, 3}, {0, 0, 0});
                   },
                   SelectionKind::STORED,
                   3,
                   {kData, kSelection}});
  cases.push_back({"OtherCodesAreStored",
                   [] {
                     return dictionary(BRISEL_INT64, std::vector<int64_t>{8, 9}, {1, 0});
                   },
                   SelectionKind::STORED,
                   2,
                   {kData, kSelection}});
  cases.push_back({"ValidityWithANullRow",
                   [] {
                     // Nine rows use two bitmap bytes; the zero second byte makes row 8 null, so a
                     // VALIDITY section is written.
                     RawVector raw = dense_i64({1, 2, 3, 4, 5, 6, 7, 8, 9});
                     raw.validity = {0xFF, 0x00};
                     return raw;
                   },
                   SelectionKind::IDENTITY,
                   9,
                   {kData, kValidity}});
  cases.push_back({"ValidityAllSetWithStrayBitsAfterLength",
                   [] {
                     // Bit 0 of the second byte is row 8, so all nine rows are valid and no
                     // VALIDITY section is written.
                     RawVector raw = dense_i64({1, 2, 3, 4, 5, 6, 7, 8, 9});
                     raw.validity = {0xFF, 0x01};
                     return raw;
                   },
                   SelectionKind::IDENTITY,
                   9,
                   {kData}});
  cases.push_back({"NullTypeWritesOnlyItsSelection",
                   [] {
                     // A NULL-type vector has no data: only its codes {1, 0, 1} over data_length 2
                     // are written, and neither DATA nor VALIDITY appears even with an all-zero
                     // bitmap.
                     RawVector raw = dictionary(BRISEL_NULL, std::vector<int64_t>{}, {1, 0, 1});
                     raw.data.clear();
                     raw.data_null = true;
                     raw.data_length = 2;
                     raw.validity = {0x00};
                     return raw;
                   },
                   SelectionKind::STORED,
                   2,
                   {kSelection}});
  cases.push_back({"StringsInArena",
                   [] {
                     // Only the long value occupies the arena, so both SLOTS and ARENA are
                     // written.
                     return strings({"short", "a string longer than twelve"});
                   },
                   SelectionKind::IDENTITY,
                   2,
                   {kSlots, kArena}});
  cases.push_back({"StringsWithValidityAndSelection",
                   [] {
                     // Both values are short, so there is no ARENA; bitmap 0x05 leaves row 1 null,
                     // codes {1, 1, 0} make the kind STORED, and the sections come as slots,
                     // validity, selection.
                     RawVector raw = strings({"x", "y"});
                     raw.selection = {1, 1, 0};
                     raw.length = 3;
                     raw.flags = 0;
                     raw.validity = {0x05};
                     return raw;
                   },
                   SelectionKind::STORED,
                   2,
                   {kSlots, kValidity, kSelection}});
  return cases;
}

class SelectionKindChoice : public ::testing::TestWithParam<KindCase> {};

TEST_P(SelectionKindChoice, WritesTheSectionsOfItsKind) {
  const KindCase& c = GetParam();
  const RawVector raw = c.make();
  const std::vector<uint8_t> image = write_one(morsel_of({{"c", raw}}));
  const ParsedFile file = parse_file(image);
  const ParsedColumn& column = file.row_groups[0].columns[0];
  // Besides the kind, the descriptor must keep the vector's row count and flags unchanged.
  EXPECT_EQ(column.descriptor.selection_kind, to_underlying(c.kind));
  EXPECT_EQ(column.descriptor.data_length, c.data_length);
  EXPECT_EQ(column.descriptor.length, raw.length);
  EXPECT_EQ(column.descriptor.vector_flags, raw.flags);
  std::vector<uint16_t> kinds;
  // A column's sections form a contiguous range that starts at first_section in the row group's
  // section list.
  for (uint32_t i = 0; i < column.descriptor.section_count; ++i) {
    kinds.push_back(file.row_groups[0].sections[column.descriptor.first_section + i].kind);
  }
  EXPECT_EQ(kinds, c.section_kinds);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SelectionKindChoice, ::testing::ValuesIn(kind_cases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           return info.param.label;
                         });

// ---- Section contents ---------------------------------------------------------------

const SectionEntry& section_of(const ParsedFile& file, const ParsedColumn& column, uint16_t kind) {
  // Returns the first section of the given kind within the column's range; a missing kind throws,
  // so the test fails at that point.
  for (uint32_t i = 0; i < column.descriptor.section_count; ++i) {
    const SectionEntry& entry = file.row_groups[0].sections[column.descriptor.first_section + i];
    if (entry.kind == kind) return entry;
  }
  throw std::runtime_error("no such section");
}

TEST(ColumnSections, ItemWidthsFollowTheType) {
  struct WidthCase {
    uint32_t type;
    std::optional<LogicalType> logical;
    uint32_t values;
    uint64_t bytes;
  };
  // Expected bytes: INT8 3 × 1, UINT16 3 × 2, FLOAT32 3 × 4, FLOAT64 3 × 8, INTERVAL and INT128 2
  // × 16, FIXED_SIZE of dimension 3 2 × 6, and BOOL's 9 rows in (9 + 7) / 8 = 2 bytes.
  const WidthCase cases[] = {
      {BRISEL_INT8, {}, 3, 3},
      {BRISEL_UINT16, {}, 3, 6},
      {BRISEL_FLOAT32, {}, 3, 12},
      {BRISEL_FLOAT64, {}, 3, 24},
      {BRISEL_INTERVAL, {}, 2, 32},
      {BRISEL_INT128, logical_with_dimension(0), 2, 32},
      {BRISEL_FIXED_SIZE, logical_with_dimension(3), 2, 12},
      {BRISEL_BOOL, {}, 9, 2},
  };
  for (const WidthCase& c : cases) {
    RawVector raw;
    raw.type = c.type;
    // 64 bytes of 0xAB cover the widest case of 32 bytes; the section must hold exactly the first
    // c.bytes of them.
    raw.data.assign(64, 0xAB);
    raw.data_length = c.values;
    raw.length = c.values;
    raw.selection = identity_codes(c.values);
    raw.flags = 3;
    raw.logical = c.logical;
    const std::vector<uint8_t> image = write_one(morsel_of({{"w", raw}}));
    const ParsedFile file = parse_file(image);
    const SectionEntry& data = section_of(file, file.row_groups[0].columns[0], kData);
    EXPECT_EQ(data.plain_bytes, c.bytes) << "type " << c.type;
    EXPECT_EQ(section_plain(image, data), std::vector<uint8_t>(c.bytes, 0xAB)) << "type " << c.type;
  }
}

TEST(ColumnSections, StringsWriteEverySlotAndOnlyTheUsedArena) {
  RawVector raw = strings({"a", "bb", "a string longer than twelve", "extra", "slots"});
  // Three rows over five slots: slot_count stays 5, so every slot is written although only three
  // are addressed.
  raw.data_length = 3;
  raw.length = 3;
  raw.selection = identity_codes(3);
  const std::vector<uint8_t> image = write_one(morsel_of({{"s", raw}}));
  const ParsedFile file = parse_file(image);
  const ParsedColumn& column = file.row_groups[0].columns[0];
  EXPECT_EQ(column.descriptor.slot_count, 5u);
  // 27 is the length of the one long value, the only string that went to the arena.
  EXPECT_EQ(column.descriptor.arena_used, 27u);
  EXPECT_EQ(column.descriptor.arena_capacity, 32u);
  EXPECT_EQ(column.descriptor.payloads_elided, 0u);
  const std::vector<uint8_t> slots = section_plain(image, section_of(file, column, kSlots));
  // Five 16-byte slots make 80 bytes, written as they are.
  ASSERT_EQ(slots.size(), 80u);
  EXPECT_EQ(0, std::memcmp(slots.data(), raw.slots.data(), 80));
  EXPECT_EQ(section_plain(image, section_of(file, column, kArena)), raw.arena);
}

TEST(ColumnSections, ElidedPayloadsWriteNoArena) {
  RawVector raw = string_column_with_long_value();
  raw.payloads_elided = 1;
  raw.arena.clear();
  StringSlot& slot = raw.slots[1];
  // The trap offset goes into bytes 8 to 11 of slot 1, where the long value's arena offset sits;
  // with it, the column writes only its SLOTS section.
  const uint32_t trap = kElidedArenaOffset;
  std::memcpy(slot.bytes + 8, &trap, 4);
  const std::vector<uint8_t> image = write_one(morsel_of({{"s", raw}}));
  const ParsedFile file = parse_file(image);
  const ParsedColumn& column = file.row_groups[0].columns[0];
  EXPECT_EQ(column.descriptor.payloads_elided, 1u);
  EXPECT_EQ(column.descriptor.arena_used, 0u);
  EXPECT_EQ(column.descriptor.section_count, 1u);
  EXPECT_EQ(file.row_groups[0].sections[0].kind, kSlots);
}

TEST(ColumnSections, StoredSelectionIsBitPackedWhenThatSaves) {
  std::vector<uint32_t> codes(100);
  // The codes cycle through 0 to 2, so each needs 2 bits instead of 4 bytes; 100 codes make 400
  // plain bytes, and reading the section back must give them unchanged.
  for (uint32_t i = 0; i < 100; ++i) codes[i] = (i * 7) % 3;
  const std::vector<uint8_t> image = write_one(
      morsel_of({{"d", dictionary(BRISEL_INT64, std::vector<int64_t>{10, 20, 30}, codes)}}));
  const ParsedFile file = parse_file(image);
  const SectionEntry& selection = section_of(file, file.row_groups[0].columns[0], kSelection);
  EXPECT_EQ(selection.encoding, to_underlying(SectionEncoding::BITPACK));
  EXPECT_EQ(selection.plain_bytes, 400u);
  EXPECT_LT(selection.stored_bytes, 400u);
  EXPECT_EQ(section_plain(image, selection), bytes_of(codes));
}

TEST(ColumnSections, ShortStoredSelectionStaysPlain) {
  // Two codes make only 8 plain bytes, and they stay PLAIN.
  const std::vector<uint32_t> codes = {1, 0};
  const std::vector<uint8_t> image =
      write_one(morsel_of({{"d", dictionary(BRISEL_INT64, std::vector<int64_t>{1, 2}, codes)}}));
  const ParsedFile file = parse_file(image);
  const SectionEntry& selection = section_of(file, file.row_groups[0].columns[0], kSelection);
  EXPECT_EQ(selection.encoding, to_underlying(SectionEncoding::PLAIN));
  EXPECT_EQ(section_plain(image, selection), bytes_of(codes));
}

TEST(ColumnSections, ArrayChildCarriesTheParentsFieldIdAndLogicalType) {
  RawVector child = dense(BRISEL_LOGICAL_INT64_40, std::vector<int64_t>{1, 2});
  // Logical kind 9 is set on the child only, and field_ids give the top-level column 77.
  child.logical = logical_with_dimension(0, 9);
  WriteOptions options;
  options.field_ids = {77};
  const std::vector<uint8_t> image =
      write_one(morsel_of({{"L", array_of({0, 2}, child)}}), options);
  const ParsedFile file = parse_file(image);
  const ParsedColumn& parent = file.row_groups[0].columns[0];
  EXPECT_EQ(parent.descriptor.field_id, 77u);
  // The parent has no logical type of its own, while its child takes the parent's field id and
  // keeps its own logical kind, both in the row group and in the schema.
  EXPECT_EQ(parent.descriptor.has_logical, 0u);
  EXPECT_EQ(parent.children[0].descriptor.field_id, 77u);
  EXPECT_EQ(parent.children[0].descriptor.has_logical, 1u);
  EXPECT_EQ(parent.children[0].logical.kind, 9u);
  EXPECT_EQ(file.schema[0].children[0].descriptor.field_id, 77u);
  EXPECT_EQ(file.schema[0].children[0].logical.kind, 9u);
}

TEST(ColumnSections, NestedArrayNamesEachLevel) {
  // Two nested one-row arrays hold a single int64, and each level's name adds '.element' to the
  // name of the level above.
  const RawVector inner = array_of({0, 1}, dense_i64({3}));
  const std::vector<uint8_t> image = write_one(morsel_of({{"A", array_of({0, 1}, inner)}}));
  const ParsedFile file = parse_file(image);
  const ParsedColumn& a = file.row_groups[0].columns[0];
  EXPECT_EQ(a.children[0].name, "A.element");
  EXPECT_EQ(a.children[0].children[0].name, "A.element.element");
}

}  // namespace
}  // namespace korvo::testing
