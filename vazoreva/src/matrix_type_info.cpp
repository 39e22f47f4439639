/*
 * Copies, validates and converts matrices of any element type, reaching the container only through
 * type-erased calls that give its layout, its data pointer and a resize. Work starts from
 * GetLayout, which makes the leading dimension usable, then Storage, which yields the data
 * pointer, and then ElementAt for single elements or VisitStorage for raw blocks. Methods that
 * fill a matrix call ResizeTo before Storage, because a resize may move the data. A line below
 * means a row in a row-major matrix and a column in a column-major one.
 */
#include "vazoreva/matrix_type_info.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "binary_bounds.h"
#include "kind_init.h"
#include "raw_bools.h"
#include "string_bytes.h"
#include "vazoreva/report.h"
#include "vazoreva/type_names.h"

namespace VAzoreva {

namespace {

// Elements in one line, which is also the smallest leading dimension allowed: a 2 x 3 matrix gives
// 3 when row-major and 2 when column-major.
uint64_t CompactDimension(const MatrixTypeInfo& info, const MatrixLayout& layout) {
    return info.isRowMajor ? layout.numColumns : layout.numRows;
}

uint64_t NumLines(const MatrixTypeInfo& info, const MatrixLayout& layout) {
    return info.isRowMajor ? layout.numRows : layout.numColumns;
}

bool IsEmpty(const MatrixLayout& layout) { return layout.numRows == 0 || layout.numColumns == 0; }

bool SameCounts(const MatrixLayout& layout, uint64_t rows, uint64_t columns) {
    return layout.numRows == rows && layout.numColumns == columns;
}

// Guards the paths that move elements as raw bytes without calling the element type's own methods.
void RequireMemCopySafeElement(const MatrixTypeInfo& info, const char* message) {
    if (!info.elementType->IsMemCopySafe()) throw std::runtime_error(message);
}

constexpr const char* kNotMemCopySafeForBytes = "Expected an inner type that is memcpy safe.";

// The storage of a matrix whose layout was checked; null only when the matrix is empty.
char* Storage(const MatrixTypeInfo& info, const void* object, const MatrixLayout& layout) {
    // The const is dropped so that one helper serves readers and writers; callers holding a const
    // object must only read through the result.
    auto* data = static_cast<char*>(const_cast<void*>(info.GetData(object)));
    if (data == nullptr && !IsEmpty(layout)) throw std::runtime_error("Nullptr detected on a matrix of non-zero size.");
    return data;
}

// Checks no bounds, so row and column must lie inside the layout. With a leading dimension of 4,
// row 2 and column 1 give index 1 + 4 * 2 = 9 when row-major and 2 + 4 * 1 = 6 when column-major.
char* ElementAt(const MatrixTypeInfo& info, char* data, const MatrixLayout& layout, uint64_t row, uint64_t column) {
    const uint64_t index = info.isRowMajor ? column + layout.leadingDimension * row
                                           : row + layout.leadingDimension * column;
    return data + index * info.elementType->sizeInBytes;
}

// Visits the storage as one block when it is compact, else line by line, each line's
// compact part only; every line is attempted. visit(element offset, element count).
template <typename Visit>
bool VisitStorage(const MatrixTypeInfo& info, const MatrixLayout& layout, Visit&& visit) {
    const uint64_t compact = CompactDimension(info, layout);
    // A row-major 2 x 3 matrix with leading dimension 3 gets one visit(0, 6); with leading
    // dimension 4 it gets visit(0, 3) and visit(4, 3), which skips the padding element at index 3.
    if (layout.leadingDimension == compact) return visit(0, layout.numRows * layout.numColumns);
    bool ok = true;
    for (uint64_t line = 0; line < NumLines(info, layout); ++line) {
        // visit stands left of && so that it still runs after an earlier line has failed.
        ok = visit(line * layout.leadingDimension, compact) && ok;
    }
    return ok;
}

// Makes the matrix hold rows x columns; false (reported) when the container refuses, and then
// layout is unchanged. On success layout is the new one.
bool ResizeTo(const MatrixTypeInfo& info, void* object, uint64_t rows, uint64_t columns, MatrixLayout& layout) {
    // A container of fixed size passes here when the shape already fits, without being asked to
    // resize.
    if (SameCounts(layout, rows, columns)) return true;
    if (!info.TryResize(object, rows, columns)) {
        VAZOREVA_REPORT("Incompatible matrix dimensions. Expected (%zu x %zu) but got (%zu x %zu).",
                        static_cast<size_t>(layout.numRows), static_cast<size_t>(layout.numColumns),
                        static_cast<size_t>(rows), static_cast<size_t>(columns));
        return false;
    }
    // The layout is read again rather than patched, since the leading dimension can change along
    // with the counts.
    layout = info.GetLayout(object);
    if (!SameCounts(layout, rows, columns)) {
        throw std::runtime_error("TryResize reported success incorrectly. The dimensions were not resized.");
    }
    return true;
}

// Reports and counts the issue in one step, so callers must not add to issues again.
void ReportNotArrays(int& issues) {
    VAZOREVA_REPORT("Failed to deserialize matrix. Expected an array of arrays in JSON.");
    ++issues;
}

// The shape a JSON document asks for, or false (reported) when it has none.
struct JsonShape {
    uint64_t rows = 0;
    uint64_t columns = 0;
    // True when the entries are the elements themselves, false when each entry is an array holding
    // one row.
    bool flat = true;
};

bool FindJsonShape(const picojson::array& entries, bool singleRow, bool singleColumn, JsonShape& shape, int& issues) {
    // An empty array keeps the default 0 x 0 shape; whether the matrix can take it is left to
    // ResizeTo.
    if (entries.empty()) return true;
    // The flat form is accepted only where one dimension is fixed at 1: [5, 6, 7] becomes 1 x 3
    // for a single row and 3 x 1 for a single column.
    if (!entries[0].is<picojson::array>() && (singleRow || singleColumn)) {
        shape.rows = singleRow ? 1 : entries.size();
        shape.columns = singleColumn ? 1 : entries.size();
        return true;
    }
    // This pass must finish before the width check, which calls get on each entry as an array.
    for (const picojson::value& entry : entries) {
        if (!entry.is<picojson::array>()) {
            ReportNotArrays(issues);
            return false;
        }
    }
    // The first row sets the width the others must match: [[1, 2], [3]] has width 2 and is refused
    // at its second row.
    const size_t width = entries[0].get<picojson::array>().size();
    for (const picojson::value& entry : entries) {
        if (entry.get<picojson::array>().size() != width) {
            VAZOREVA_REPORT("Failed to deserialize matrix. Inconsistent row width.");
            ++issues;
            return false;
        }
    }
    shape = {entries.size(), width, false};
    return true;
}

// Reads the element bytes the stream announced into a matrix already sized for them.
bool ReadStorage(const MatrixTypeInfo& info, StreamReader& reader, char* data, const MatrixLayout& layout) {
    const uint64_t size = info.elementType->sizeInBytes;
    // Collected once for the whole matrix, since the offsets depend on the element type alone and
    // VisitStorage may call the lambda for each line.
    const std::vector<uint64_t> boolOffsets = detail::CollectRawBoolOffsets(*info.elementType);
    return VisitStorage(info, layout, [&](uint64_t offset, uint64_t count) {
        if (!reader.Read(data + offset * size, count * size)) return false;
        // Bytes from a stream can leave something other than 0 or 1 in a bool, so each block is
        // normalized as soon as it has been read.
        detail::NormalizeRawBools(data + offset * size, count, size, boolOffsets);
        return true;
    });
}

}  // namespace

MatrixLayout MatrixTypeInfo::GetLayout(const void* object) const {
    MatrixLayout layout = GetRawLayout(object);
    const uint64_t compact = CompactDimension(*this, layout);
    // A leading dimension of 0 stands for compact storage. It must be replaced before the
    // comparison below, which would otherwise refuse it.
    if (layout.leadingDimension == 0) layout.leadingDimension = compact;
    // A smaller value would make lines overlap: row-major with 3 columns and leading dimension 2
    // puts both (0, 2) and (1, 0) at index 2.
    if (layout.leadingDimension < compact) {
        throw std::runtime_error(
            "Invalid leading dimension. Must be >= the number of rows (for column-major) or columns (for "
            "row-major).");
    }
    return layout;
}

void* MatrixTypeInfo::GetElement(void* object, size_t row, size_t column) const {
    const MatrixLayout layout = GetLayout(object);
    // An empty matrix fails this test for any coordinates, so Storage is reached only with
    // elements present.
    if (row >= layout.numRows || column >= layout.numColumns) throw std::runtime_error("Coordinates out-of-bounds");
    return ElementAt(*this, Storage(*this, object, layout), layout, row, column);
}

const void* MatrixTypeInfo::GetElement(const void* object, size_t row, size_t column) const {
    return GetElement(const_cast<void*>(object), row, column);
}

// Raw copy that first gives the destination the source's shape. Both sides are read with the same
// isRowMajor, so their lines run the same way and only their leading dimensions may differ.
void MatrixTypeInfo::SetInner(const void* source, void* destination) const {
    RequireMemCopySafeElement(*this, "Expected an inner type that is memcpy safe (e.g. a scalar).");
    const MatrixLayout from = GetLayout(source);
    MatrixLayout to = GetLayout(destination);
    if (!ResizeTo(*this, destination, from.numRows, from.numColumns, to)) {
        throw std::runtime_error("Incompatible matrix dimensions");
    }
    // Comes after the resize, so that copying an empty matrix still gives the destination the
    // source's counts.
    if (IsEmpty(from)) return;
    const char* sourceData = Storage(*this, source, from);
    char* destinationData = Storage(*this, destination, to);
    const uint64_t size = elementType->sizeInBytes;
    const uint64_t compact = CompactDimension(*this, from);
    if (from.leadingDimension == compact && to.leadingDimension == compact) {
        std::memcpy(destinationData, sourceData, from.numRows * from.numColumns * size);
        return;
    }
    for (uint64_t line = 0; line < NumLines(*this, from); ++line) {
        std::memcpy(destinationData + line * to.leadingDimension * size,
                    sourceData + line * from.leadingDimension * size, compact * size);
    }
}

// The attributes apply to each element, not to the matrix as a whole; an empty matrix is valid
// whatever they say.
bool MatrixTypeInfo::IsValidInner(const void* object, const AttributeList& attributeList) const {
    const MatrixLayout layout = GetLayout(object);
    if (IsEmpty(layout)) return true;
    char* data = Storage(*this, object, layout);
    for (uint64_t row = 0; row < layout.numRows; ++row) {
        for (uint64_t column = 0; column < layout.numColumns; ++column) {
            if (!elementType->IsValidInner(ElementAt(*this, data, layout, row, column), attributeList)) return false;
        }
    }
    return true;
}

void MatrixTypeInfo::SerializeInner(const void* object, picojson::value& out) const {
    const MatrixLayout layout = GetLayout(object);
    char* data = Storage(*this, object, layout);
    const auto element = [&](uint64_t row, uint64_t column) {
        picojson::value value;
        elementType->SerializeInner(ElementAt(*this, data, layout, row, column), value);
        return value;
    };
    picojson::array entries;
    // The flat form depends on the dimension being fixed, not just on its being 1 now: a fixed
    // single row is written as [1, 2, 3], but one row of a dynamic count as [[1, 2, 3]].
    // DeserializeInner applies the same test, so the two must change together.
    if (layout.numRows == 1 && !isNumRowsDynamic) {
        for (uint64_t column = 0; column < layout.numColumns; ++column) entries.push_back(element(0, column));
    } else if (layout.numColumns == 1 && !isNumColumnsDynamic) {
        for (uint64_t row = 0; row < layout.numRows; ++row) entries.push_back(element(row, 0));
    } else {
        for (uint64_t row = 0; row < layout.numRows; ++row) {
            picojson::array values;
            for (uint64_t column = 0; column < layout.numColumns; ++column) values.push_back(element(row, column));
            entries.emplace_back(std::move(values));
        }
    }
    out = picojson::value(std::move(entries));
}

void MatrixTypeInfo::DeserializeInner(const picojson::value& in, void* object, DeserializeFlags flags,
                                      int& issues) const {
    if (!in.is<picojson::array>()) {
        ReportNotArrays(issues);
        return;
    }
    const picojson::array& entries = in.get<picojson::array>();
    MatrixLayout layout = GetLayout(object);
    // Taken from the layout before ResizeTo replaces it, because the fixed dimensions decide how
    // flat entries are understood.
    const bool singleRow = !isNumRowsDynamic && layout.numRows == 1;
    const bool singleColumn = !isNumColumnsDynamic && layout.numColumns == 1;
    JsonShape shape;
    if (!FindJsonShape(entries, singleRow, singleColumn, shape, issues)) return;
    if (!ResizeTo(*this, object, shape.rows, shape.columns, layout)) {
        // ResizeTo reports a refusal but does not count it, whereas FindJsonShape above does both.
        ++issues;
        return;
    }
    if (IsEmpty(layout)) return;
    char* data = Storage(*this, object, layout);
    for (uint64_t row = 0; row < shape.rows; ++row) {
        for (uint64_t column = 0; column < shape.columns; ++column) {
            const picojson::value& entry = !shape.flat ? entries[row].get<picojson::array>()[column]
                                           : singleRow ? entries[column]
                                                       : entries[row];
            // A separate count shows whether this very element failed, since issues may already be
            // nonzero on entry. The first failing element ends the read, and those before it keep
            // their new values.
            int elementIssues = 0;
            elementType->DeserializeInner(entry, ElementAt(*this, data, layout, row, column), flags, elementIssues);
            if (elementIssues != 0) {
                issues += elementIssues;
                return;
            }
        }
    }
}

// Writes the dynamic counts, rows before columns, then the elements in storage order without
// padding. Fixed counts are not written, so the reader must already know them.
bool MatrixTypeInfo::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    RequireMemCopySafeElement(*this, kNotMemCopySafeForBytes);
    const MatrixLayout layout = GetLayout(object);
    bool countsWritten = true;
    if (isNumRowsDynamic) countsWritten = detail::WriteCount(writer, layout.numRows);
    // WriteCount stands left of && so that the column count is attempted even if the row count
    // failed.
    if (isNumColumnsDynamic) countsWritten = detail::WriteCount(writer, layout.numColumns) && countsWritten;
    if (IsEmpty(layout)) return countsWritten;
    const char* data = Storage(*this, object, layout);
    const uint64_t size = elementType->sizeInBytes;
    const bool elementsWritten = VisitStorage(*this, layout, [&](uint64_t offset, uint64_t count) {
        return writer.Write(data + offset * size, count * size);
    });
    return countsWritten && elementsWritten;
}

// Counts from the stream ask the container for rows x columns elements: their bytes must be
// in the input before it is resized. Those of a reader that cannot tell what it holds, or that
// does not have them at hand, are first read into a buffer that grows only with bytes that
// arrived.
bool MatrixTypeInfo::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    RequireMemCopySafeElement(*this, kNotMemCopySafeForBytes);
    MatrixLayout layout = GetLayout(object);
    // Fixed dimensions keep the object's current counts; only dynamic ones are replaced from the
    // stream, in the order they were written.
    uint64_t rows = layout.numRows;
    uint64_t columns = layout.numColumns;
    if (isNumRowsDynamic && !detail::ReadCount(reader, rows)) return false;
    if (isNumColumnsDynamic && !detail::ReadCount(reader, columns)) return false;
    // A plain product could wrap and slip past the size checks: 2^33 rows by 2^33 columns is 2^66,
    // which is 0 in 64 bits.
    const uint64_t bytes =
        detail::SaturatingMultiply(detail::SaturatingMultiply(rows, columns), elementType->sizeInBytes);
    const bool announced = isNumRowsDynamic || isNumColumnsDynamic;
    // SIZE_MAX is what a reader returns when it cannot tell how much is left. A matrix with both
    // dimensions fixed never stages, as the stream has no say in its size.
    const bool staging =
        announced && (reader.GetNumBytesRemaining() == SIZE_MAX || bytes > reader.GetNumBytesAtHand());
    std::vector<uint8_t> staged;
    if (staging) {
        if (!detail::ReadAnnouncedBytes(reader, bytes, staged)) return false;
    } else if (announced && bytes > reader.GetNumBytesRemaining()) {
        return false;
    }
    if (!detail::TryGrow([&] { return ResizeTo(*this, object, rows, columns, layout); })) return false;
    if (IsEmpty(layout)) return true;
    char* data = Storage(*this, object, layout);
    if (!staging) return ReadStorage(*this, reader, data, layout);
    // Staged bytes go through the same ReadStorage as a direct read, so line padding and bools are
    // handled alike. The staged vector must outlive this reader.
    SpanStreamReader stagedReader({staged.data(), staged.size()});
    return ReadStorage(*this, stagedReader, data, layout);
}

namespace detail {

// Fills in a caller-owned info. It keeps the address of element, which must therefore outlive
// info.
void InitMatrixTypeInfo(MatrixTypeInfo& info, const char* fullName, const std::type_info& nativeType, uint64_t size,
                        uint64_t alignment, const TypeInfo& element, bool isRowMajor, bool isNumRowsDynamic,
                        bool isNumColumnsDynamic, uint64_t numRows, uint64_t numColumns) {
    CheckTypeNameLength(fullName);
    InitKind(info, CT_matrix, fullName, ShortTypeName(fullName), size, alignment);
    info.elementType = &element;
    info.isRowMajor = isRowMajor;
    info.isNumRowsDynamic = isNumRowsDynamic;
    info.isNumColumnsDynamic = isNumColumnsDynamic;
    info.numRows = numRows;
    info.numColumns = numColumns;
    VerifyTypeIdIsUnique(info, nativeType);
}

}  // namespace detail

}  // namespace VAzoreva
