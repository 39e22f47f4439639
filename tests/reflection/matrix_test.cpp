/*
 * Tests the matrix reflection base class through a container made for the purpose, so that
 * layouts, resizing and wrong answers can be set up at will. MatrixInfo supplies the data pointer,
 * the resize and the raw layout; the JSON, byte, copy and validation code under test reaches the
 * matrix through these. Info hands out one cached description per name and resets its resize
 * counter, so a test has to fetch the description before the reads it wants to count. JSON is in
 * row order, bytes are in storage order with the dynamic counts in front. Many tests also check
 * that refused input left the matrix unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reflection/arriving_reader.h"
#include "reflection/container_test_util.h"
#include "vazoreva/matrix_type_info.h"
#include "vazoreva/range_attributes.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/type_description.h"

namespace {

using VAzoreva::MatrixTypeInfo;
using vokra::test::Bytes;
using vokra::test::Concat;
using vokra::test::Count;
using vokra::test::ReportLine;
using vokra::test::StdoutCapture;

// A matrix container of the test's own: counts and leading dimension as stored, float storage.
struct Matrix {
    uint64_t rows = 0;
    uint64_t columns = 0;
    // Distance, in elements, between the starts of neighbouring rows when row-major, or of
    // neighbouring columns when column-major. 0 stands for compact storage.
    uint64_t leadingDimension = 0;
    // Includes any padding, so it can be longer than rows * columns. Some tests leave it empty
    // while the counts are not zero.
    std::vector<float> storage;
};

// Tells MatrixInfo how to behave. A fixed count matters only where the matching dynamic flag is
// false; the dynamic shapes here pass 0 for it.
struct Shape {
    bool rowMajor = true;
    bool rowsDynamic = true;
    bool columnsDynamic = true;
    uint64_t fixedRows = 0;
    uint64_t fixedColumns = 0;
    // Makes TryResize report success without changing anything, to reach the check that is made
    // after a resize.
    bool liesAboutResizing = false;
};

class MatrixInfo final : public MatrixTypeInfo {
public:
    explicit MatrixInfo(const Shape& shape) : _shape(shape) {}

    // Mutable because TryResize is const. It goes up before the checks, so refused attempts count
    // too.
    mutable int resizeCalls = 0;

    void* GetData(void* object) const override {
        Matrix& m = *static_cast<Matrix*>(object);
        // The data() of an empty vector may or may not be null, so null is returned explicitly;
        // the test of missing storage depends on it.
        return m.storage.empty() ? nullptr : m.storage.data();
    }
    bool TryResize(void* object, size_t rows, size_t columns) const override {
        ++resizeCalls;
        // A count that differs from a fixed one is refused before the matrix is touched, so the
        // caller's elements survive.
        if (!_shape.rowsDynamic && rows != _shape.fixedRows) return false;
        if (!_shape.columnsDynamic && columns != _shape.fixedColumns) return false;
        if (_shape.liesAboutResizing) return true;
        Matrix& m = *static_cast<Matrix*>(object);
        // Old elements are dropped and the new ones start at zero. The leading dimension goes back
        // to 0, so padding does not survive a resize.
        m = {rows, columns, 0, std::vector<float>(rows * columns)};
        return true;
    }
    VAzoreva::MatrixLayout GetRawLayout(const void* object) const override {
        const Matrix& m = *static_cast<const Matrix*>(object);
        // The leading dimension is passed on as stored, even when it is 0 or too small; GetLayout
        // is what rejects a bad one.
        return {m.rows, m.columns, m.leadingDimension};
    }

private:
    Shape _shape;
};

// One description per name, kept for the process like every description.
const MatrixInfo& Info(const char* name, const Shape& shape,
                       const VAzoreva::TypeInfo& element = VAzoreva::GetTypeInfo<float>()) {
    static auto* s_made = new std::map<std::string, MatrixInfo*>();
    // A new name gets a null slot, which the reference lets the branch below fill. For a known
    // name the shape and element arguments are ignored, so a name must be used with the same shape
    // and element everywhere.
    MatrixInfo*& info = (*s_made)[name];
    if (info == nullptr) {
        info = new MatrixInfo(shape);
        // The C++ type, size and alignment are those of Matrix for every description; only the
        // name, the element and the shape differ.
        VAzoreva::detail::InitMatrixTypeInfo(*info, name, typeid(Matrix), sizeof(Matrix), alignof(Matrix), element,
                                             shape.rowMajor, shape.rowsDynamic, shape.columnsDynamic, shape.fixedRows,
                                             shape.fixedColumns);
        VAzoreva::InitTypeInfoFunctionPointers<Matrix>(*info);
    }
    // Done for cached descriptions too, so that counts from an earlier test do not carry over.
    // Calling Info again for the same name in the middle of a test also clears the count.
    info->resizeCalls = 0;
    return *info;
}

// The values are, in order: row-major, rows dynamic, columns dynamic, fixed rows, fixed columns.
const Shape kFixed23RowMajor{true, false, false, 2, 3};
const Shape kFixed23ColumnMajor{false, false, false, 2, 3};
const Shape kDynamic{true, true, true, 0, 0};
// A count fixed at 1 lets the JSON drop one level, [1,2,3] in place of [[1,2,3]].
const Shape kOneRow{true, false, true, 1, 0};
const Shape kOneColumn{true, true, false, 0, 1};

std::vector<uint8_t> FloatBytes(std::initializer_list<float> values) {
    std::vector<uint8_t> bytes;
    for (const float value : values) {
        // Takes the bytes as they lie in memory, so the expected byte values in the tests hold on
        // a little-endian machine.
        const auto* raw = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    return bytes;
}

std::vector<uint8_t> WriteBytes(const MatrixTypeInfo& info, const Matrix& m) {
    VAzoreva::VecStreamWriter writer;
    EXPECT_TRUE(info.SerializeToBytes(&m, writer));
    return vokra::test::ToVector(writer.GetBytes());
}

bool ReadBytes(const MatrixTypeInfo& info, const std::vector<uint8_t>& bytes, Matrix& m) {
    VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
    // Unread bytes count as failure, so a true result also proves that the reader took exactly
    // what was written.
    return info.DeserializeFromBytes(reader, &m) && !reader.HasUnreadBytes();
}

std::string WriteJson(const MatrixTypeInfo& info, const Matrix& m) {
    return VAzoreva::detail::SaveToJsonString(&m, info, false);
}

// Returns the number of issues that the load leaves behind, 0 for success.
int ReadJson(const MatrixTypeInfo& info, const std::string& text, Matrix& m) {
    int issues = 0;
    VAzoreva::detail::LoadFromJsonString(&m, info, text, VAzoreva::DeserializeFlags::None, issues);
    return issues;
}

TEST(MatrixForms, RowAndColumnMajorFixed) {
    // The float bytes: 1 = 00 00 80 3F, 2 = 00 00 00 40, ..., 6 = 00 00 C0 40.
    EXPECT_EQ(FloatBytes({1, 6}), Bytes({0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0xC0, 0x40}));

    const MatrixInfo& rowMajor = Info("mtx::Row23", kFixed23RowMajor);
    const Matrix rows{2, 3, 0, {1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(WriteJson(rowMajor, rows), "[[1,2,3],[4,5,6]]");
    EXPECT_EQ(WriteBytes(rowMajor, rows), FloatBytes({1, 2, 3, 4, 5, 6})) << "fixed counts are not written";

    const MatrixInfo& columnMajor = Info("mtx::Column23", kFixed23ColumnMajor);
    // The same matrix as above, stored by columns: (1,4), (2,5), (3,6).
    const Matrix columns{2, 3, 0, {1, 4, 2, 5, 3, 6}};
    EXPECT_EQ(WriteJson(columnMajor, columns), "[[1,2,3],[4,5,6]]") << "JSON is in row order";
    EXPECT_EQ(WriteBytes(columnMajor, columns), FloatBytes({1, 4, 2, 5, 3, 6})) << "bytes are in storage order";

    // The storage has its full size up front, because with matching counts no TryResize call comes
    // to allocate it.
    Matrix fromBytes{2, 3, 0, std::vector<float>(6)};
    EXPECT_TRUE(ReadBytes(columnMajor, FloatBytes({1, 4, 2, 5, 3, 6}), fromBytes));
    EXPECT_EQ(fromBytes.storage, columns.storage);
    Matrix fromJson{2, 3, 0, std::vector<float>(6)};
    EXPECT_EQ(ReadJson(columnMajor, "[[1,2,3],[4,5,6]]", fromJson), 0);
    EXPECT_EQ(fromJson.storage, columns.storage);
    EXPECT_EQ(rowMajor.resizeCalls + columnMajor.resizeCalls, 0) << "the counts already matched";
}

TEST(MatrixForms, DynamicCountsAreWritten) {
    const MatrixInfo& info = Info("mtx::Dynamic", kDynamic);
    const Matrix m{2, 1, 0, {1, 2}};
    // The row count comes first, then the column count, 8 bytes each, then the elements.
    EXPECT_EQ(WriteBytes(info, m), Concat({Bytes({2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), FloatBytes({1, 2})}));
    EXPECT_EQ(WriteJson(info, m), "[[1],[2]]") << "a dynamic count of 1 stays nested";

    // Without elements the two counts are the whole output, and the 5 columns survive the round
    // trip although there are no rows.
    const Matrix empty{0, 5, 0, {}};
    const std::vector<uint8_t> counts = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(WriteBytes(info, empty), counts);
    // The counts need 16 bytes: 0 has room for neither, 8 for the first only, and 15 is one byte
    // short.
    for (const size_t room : {0, 8, 15}) {
        std::vector<uint8_t> buffer(room);
        VAzoreva::SpanStreamWriter writer({buffer.data(), buffer.size()});
        EXPECT_FALSE(info.SerializeToBytes(&empty, writer)) << room;
    }
    Matrix back;
    EXPECT_TRUE(ReadBytes(info, counts, back));
    EXPECT_EQ(back.rows, 0u);
    EXPECT_EQ(back.columns, 5u);
}

TEST(MatrixJson, FlatAndNestedForms) {
    const MatrixInfo& oneRow = Info("mtx::OneRow", kOneRow);
    for (const char* json : {"[1,2,3]", "[[1,2,3]]"}) {
        Matrix m{1, 0, 0, {}};
        EXPECT_EQ(ReadJson(oneRow, json, m), 0) << json;
        EXPECT_EQ(m.columns, 3u) << json;
        EXPECT_EQ(m.storage, (std::vector<float>{1, 2, 3})) << json;
        EXPECT_EQ(WriteJson(oneRow, m), "[1,2,3]");
    }
    // An empty array counts as 0 x 0, which a matrix with one fixed row cannot become, so the old
    // elements stay.
    Matrix refused{1, 2, 0, {7, 8}};
    StdoutCapture capture;
    EXPECT_EQ(ReadJson(oneRow, "[]", refused), 1);
    EXPECT_EQ(capture.Take(), ReportLine("Incompatible matrix dimensions. Expected (1 x 2) but got (0 x 0)."));
    EXPECT_EQ(refused.storage, (std::vector<float>{7, 8}));

    const MatrixInfo& oneColumn = Info("mtx::OneColumn", kOneColumn);
    Matrix column{0, 1, 0, {}};
    // With the column count fixed at 1, each number of the flat array is a row of its own.
    EXPECT_EQ(ReadJson(oneColumn, "[4,5]", column), 0);
    EXPECT_EQ(column.rows, 2u);
    EXPECT_EQ(WriteJson(oneColumn, column), "[4,5]");

    const MatrixInfo& dynamic = Info("mtx::Dynamic", kDynamic);
    // With both counts dynamic the same empty array is valid and empties the matrix.
    Matrix cleared{1, 1, 0, {3}};
    EXPECT_EQ(ReadJson(dynamic, "[]", cleared), 0);
    EXPECT_EQ(cleared.rows + cleared.columns, 0u);
}

TEST(MatrixJson, BadShapesLeaveTheMatrixUntouched) {
    struct Case { const char* json; const char* report; };
    const Case cases[] = {
        {"[[1,2],[3]]", "Failed to deserialize matrix. Inconsistent row width."},
        {"[[1,2],3]", "Failed to deserialize matrix. Expected an array of arrays in JSON."},
        {"[1,2]", "Failed to deserialize matrix. Expected an array of arrays in JSON."},
        {"5", "Failed to deserialize matrix. Expected an array of arrays in JSON."},
    };
    // Neither count is fixed at 1 here, which is why the flat [1,2] is refused.
    const MatrixInfo& info = Info("mtx::Dynamic", kDynamic);
    for (const Case& c : cases) {
        Matrix m{1, 1, 0, {9}};
        StdoutCapture capture;
        EXPECT_EQ(ReadJson(info, c.json, m), 1) << c.json;
        EXPECT_EQ(capture.Take(), ReportLine(c.report)) << c.json;
        EXPECT_EQ(m.storage, std::vector<float>{9}) << c.json;
        // The shape has to be checked in full before TryResize is called, since a resize would
        // already have dropped the 9.
        EXPECT_EQ(info.resizeCalls, 0) << c.json;
    }
}

TEST(MatrixJson, ABadElementEndsTheRead) {
    const MatrixInfo& info = Info("mtx::Dynamic", kDynamic);
    Matrix m;
    StdoutCapture capture;
    // The shape is a proper 2 x 2, so the resize comes first. Then 1 is stored, the string ends
    // the read, and the zeros are those the resize left; 3 and 4 are not reached.
    EXPECT_EQ(ReadJson(info, "[[1,\"x\"],[3,4]]", m), 1);
    EXPECT_EQ(m.storage, (std::vector<float>{1, 0, 0, 0})) << "resized, then read up to the bad element";
}

TEST(MatrixLayouts, LeadingDimension) {
    const MatrixInfo& info = Info("mtx::Row23", kFixed23RowMajor);
    // Rows 5 floats apart; the two floats after each row are padding.
    Matrix padded{2, 3, 5, {1, 2, 3, -1, -1, 4, 5, 6, -1, -1}};
    EXPECT_EQ(info.GetLayout(&padded).leadingDimension, 5u);
    EXPECT_EQ(WriteBytes(info, padded), FloatBytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(WriteJson(info, padded), "[[1,2,3],[4,5,6]]");
    // Row 1, column 2 is at index 1 * 5 + 2 = 7, where the storage holds 6.
    EXPECT_EQ(*static_cast<const float*>(info.GetElement(static_cast<const void*>(&padded), 1, 2)), 6.0f);

    // Filled with the same -1 as the padding above, so a single comparison checks the elements and
    // the gaps.
    Matrix readInto{2, 3, 5, std::vector<float>(10, -1)};
    EXPECT_TRUE(ReadBytes(info, FloatBytes({1, 2, 3, 4, 5, 6}), readInto));
    EXPECT_EQ(readInto.storage, padded.storage) << "the padding is left alone";

    Matrix compact{2, 3, 0, std::vector<float>(6)};
    // The source comes first. Its rows are 5 floats apart and the target's 3, so one block copy
    // would bring the padding along.
    info.Set(&padded, &compact);
    EXPECT_EQ(compact.storage, (std::vector<float>{1, 2, 3, 4, 5, 6}));

    // With 3 columns and rows only 2 floats apart, neighbouring rows would overlap.
    Matrix narrow{2, 3, 2, std::vector<float>(6)};
    const std::string error =
        "Invalid leading dimension. Must be >= the number of rows (for column-major) or columns (for row-major).";
    vokra::test::ExpectRuntimeError([&] { info.GetLayout(&narrow); }, error);
    vokra::test::ExpectRuntimeError([&] { WriteJson(info, narrow); }, error);

    const MatrixInfo& columnMajor = Info("mtx::Column23", kFixed23ColumnMajor);
    // For column-major storage the lower bound is the number of rows, so the 2 that was refused
    // above is valid here.
    Matrix columns{2, 3, 2, {1, 4, 2, 5, 3, 6}};
    EXPECT_EQ(columnMajor.GetLayout(&columns).leadingDimension, 2u) << "columns of 2 rows are compact at 2";
    // Row 0, column 2 is at index 2 * 2 + 0 = 4.
    EXPECT_EQ(*static_cast<float*>(columnMajor.GetElement(&columns, 0, 2)), 3.0f);
}

TEST(MatrixLayouts, ElementBoundsAndMissingStorage) {
    const MatrixInfo& info = Info("mtx::Row23", kFixed23RowMajor);
    Matrix m{2, 3, 0, {1, 2, 3, 4, 5, 6}};
    // Coordinates start at 0, so row 2 and column 3 are the first ones outside.
    vokra::test::ExpectRuntimeError([&] { info.GetElement(&m, 2, 0); }, "Coordinates out-of-bounds");
    vokra::test::ExpectRuntimeError([&] { info.GetElement(&m, 0, 3); }, "Coordinates out-of-bounds");
    // The counts promise six elements while GetData returns null. Null is accepted only when a
    // count is 0, as in the empty matrix written by the test of dynamic counts.
    Matrix missing{2, 3, 0, {}};
    vokra::test::ExpectRuntimeError([&] { WriteJson(info, missing); }, "Nullptr detected on a matrix of non-zero size.");
}

TEST(MatrixCopy, ResizesOrRefuses) {
    const MatrixInfo& dynamic = Info("mtx::Dynamic", kDynamic);
    const Matrix source{1, 2, 0, {5, 6}};
    Matrix target;
    dynamic.Set(&source, &target);
    EXPECT_EQ(target.rows, 1u);
    EXPECT_EQ(target.storage, source.storage);

    const MatrixInfo& fixed = Info("mtx::Row23", kFixed23RowMajor);
    Matrix fixedTarget{2, 3, 0, std::vector<float>(6)};
    const Matrix wrongCounts{1, 2, 0, {5, 6}};
    StdoutCapture capture;
    // A refused copy prints the report and throws as well, whereas a refused JSON read prints it
    // and counts an issue.
    vokra::test::ExpectRuntimeError([&] { fixed.Set(&wrongCounts, &fixedTarget); }, "Incompatible matrix dimensions");
    EXPECT_EQ(capture.Take(), ReportLine("Incompatible matrix dimensions. Expected (2 x 3) but got (1 x 2)."));

    const MatrixInfo& liar = Info("mtx::Liar", Shape{true, true, true, 0, 0, true});
    Matrix untouched;
    // The target is still 0 x 0 after the reported success. Without this check the copy would go
    // on to write two floats into storage that does not exist.
    vokra::test::ExpectRuntimeError([&] { liar.Set(&source, &untouched); },
                                    "TryResize reported success incorrectly. The dimensions were not resized.");
}

TEST(MatrixCopy, ElementsMustBeMemCopySafe) {
    // The description says std::string although the storage holds floats. That does no harm
    // because the matrix is empty and the element type is refused first.
    const MatrixInfo& strings = Info("mtx::Strings", kDynamic, VAzoreva::GetTypeInfo<std::string>());
    Matrix m;
    vokra::test::ExpectRuntimeError([&] { strings.Set(&m, &m); },
                                    "Expected an inner type that is memcpy safe (e.g. a scalar).");
    VAzoreva::VecStreamWriter writer;
    vokra::test::ExpectRuntimeError([&] { strings.SerializeToBytes(&m, writer); },
                                    "Expected an inner type that is memcpy safe.");
    // Sixteen zero bytes are two counts of 0, a valid empty matrix, so the exception can only come
    // from the element type.
    const std::vector<uint8_t> bytes(16, 0);
    VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
    vokra::test::ExpectRuntimeError([&] { strings.DeserializeFromBytes(reader, &m); },
                                    "Expected an inner type that is memcpy safe.");
}

TEST(MatrixValidation, EveryElementAgainstTheList) {
    const MatrixInfo& info = Info("mtx::Dynamic", kDynamic);
    const VAzoreva::Attribute_FloatRange range(0, 1);
    // The list keeps a pointer to the range, which therefore has to outlive it.
    const VAzoreva::AttributeList list{{VAzoreva::Attribute_FloatRange::GetTypeId(), &range}};
    struct Case { Matrix m; bool valid; };
    // The bounds 0 and 1 themselves are valid. The 2 is in the last place, so a check that stopped
    // early would miss it, and the 3 x 0 matrix has nothing to check.
    const Case cases[] = {{{2, 2, 0, {0, 0.5f, 1, 1}}, true}, {{2, 2, 0, {0, 0.5f, 1, 2}}, false},
                          {{3, 0, 0, {}}, true}};
    for (const Case& c : cases) EXPECT_EQ(info.IsValidInner(&c.m, list), c.valid) << WriteJson(info, c.m);
}

TEST(MatrixBytes, CountsBeyondTheInputResizeNothing) {
    const MatrixInfo& info = Info("mtx::Dynamic", kDynamic);
    struct Case { uint64_t rows, columns; size_t present; };
    // In 64 bits, 2^32 * 2^32 wraps to 0 and would look like an empty matrix, and the all-ones
    // count times 2 wraps too. 2^20 * 2^20 does not wrap but means 2^40 floats. The 3 x 3 case
    // needs 36 bytes and has 35.
    const Case cases[] = {{uint64_t{1} << 32, uint64_t{1} << 32, 16},
                          {uint64_t{1} << 20, uint64_t{1} << 20, 16},
                          {3, 3, 35},
                          {~uint64_t{0}, 2, 16}};
    for (const Case& c : cases) {
        Matrix m{1, 1, 0, {4}};
        const std::vector<uint8_t> bytes = Concat({Count(c.rows), Count(c.columns), std::vector<uint8_t>(c.present)});
        EXPECT_FALSE(ReadBytes(info, bytes, m)) << c.rows << " x " << c.columns;
        EXPECT_EQ(info.resizeCalls, 0) << c.rows << " x " << c.columns;
        EXPECT_EQ(m.storage, std::vector<float>{4});
    }

    // The same claim of 2^40 floats through another reader, with 100 bytes behind it, must also
    // fail before any resize.
    vokra::test::UnboundedReader claimsTooMuch(
        Concat({Count(uint64_t{1} << 20), Count(uint64_t{1} << 20), std::vector<uint8_t>(100)}));
    Matrix m;
    EXPECT_FALSE(info.DeserializeFromBytes(claimsTooMuch, &m));
    EXPECT_EQ(info.resizeCalls, 0);

    // Correct input through the same kind of reader is read to its end, so the refusal above is
    // due to the counts.
    vokra::test::UnboundedReader exact(Concat({Count(1), Count(2), FloatBytes({7, 8})}));
    EXPECT_TRUE(info.DeserializeFromBytes(exact, &m));
    EXPECT_FALSE(exact.HasUnreadBytes());
    EXPECT_EQ(m.storage, (std::vector<float>{7, 8}));

    // One fixed row: only the column count is in the stream, and it is checked the same way.
    const MatrixInfo& oneRow = Info("mtx::OneRow", kOneRow);
    Matrix row{1, 1, 0, {1}};
    // Three floats need 12 bytes and only 8 follow the count; with a count of 2 the same 8 bytes
    // are enough.
    EXPECT_FALSE(ReadBytes(oneRow, Concat({Count(3), FloatBytes({7, 8})}), row));
    EXPECT_EQ(oneRow.resizeCalls, 0);
    EXPECT_TRUE(ReadBytes(oneRow, Concat({Count(2), FloatBytes({7, 8})}), row));
    EXPECT_EQ(row.storage, (std::vector<float>{7, 8}));
}

// A source that receives its bytes as they are read holds few of an announced matrix's bytes at
// first: the matrix is sized only once they have all come, and a source that stops short leaves
// it as it was.
TEST(MatrixBytes, BytesStillToComeAreReadBeforeTheMatrixIsSized) {
    const MatrixInfo& info = Info("mtx::Dynamic", kDynamic);
    std::vector<float> values(300000);
    // Every value is different, and below 2^24 a float holds each integer exactly, so a block put
    // in the wrong place would show.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    const std::vector<uint8_t> bytes = WriteBytes(info, {1000, 300, 0, values});

    vokra::test::ArrivingReader arriving(bytes, 16);
    Matrix m{1, 1, 0, {4}};
    EXPECT_TRUE(info.DeserializeFromBytes(arriving, &m));
    EXPECT_EQ(arriving.GetNumBytesRemaining(), 0u);
    EXPECT_EQ(info.resizeCalls, 1);
    EXPECT_EQ(m.storage, values);

    // Keeps 400000 of the 1200016 bytes, that is the counts and about a third of the elements,
    // while the reader is also given the full size.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 400000);
    vokra::test::ArrivingReader stops(cut, 16, bytes.size());
    Matrix kept{1, 1, 0, {4}};
    EXPECT_FALSE(info.DeserializeFromBytes(stops, &kept));
    // Info is not called again between the two reads, so the counter still holds the resize of the
    // first one.
    EXPECT_EQ(info.resizeCalls, 1) << "only the matrix read whole was sized";
    EXPECT_EQ(kept.storage, std::vector<float>{4});
}

TEST(MatrixDescription, Keys) {
    const MatrixInfo& fixed = Info("mtx::Row23", kFixed23RowMajor);
    const VAzoreva::TypeInfo* types[] = {&fixed, &Info("mtx::Dynamic", kDynamic)};
    const std::string text = VAzoreva::TypeInfoListToJson(types, 2, false);
    // A dynamic description has no numColumns or numRows key; the fixed one below has both. The
    // size of 48 is three 8-byte counts and a 24-byte vector. The search text ends at the opening
    // quote of typeId, so the id itself is not pinned.
    EXPECT_NE(text.find(R"("mtx::Dynamic":{"alignment":8,"coreType":"CT_matrix","innerType":"float",)"
                        R"("isNumColumnsDynamic":true,"isNumRowsDynamic":true,"isRowMajor":true,"name":"Dynamic",)"
                        R"("nameWithNamespace":"mtx::Dynamic","sizeInBytes":48,"typeId":")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("mtx::Row23":{"alignment":8,"coreType":"CT_matrix","innerType":"float",)"
                        R"("isNumColumnsDynamic":false,"isNumRowsDynamic":false,"isRowMajor":true,"name":"Row23",)"
                        R"("nameWithNamespace":"mtx::Row23","numColumns":3,"numRows":2,"sizeInBytes":48,"typeId":")"),
              std::string::npos)
        << text;
    // Only the two matrices were passed in, yet their element type is listed as well.
    EXPECT_NE(text.find("\"float\":{"), std::string::npos);
}

}  // namespace
