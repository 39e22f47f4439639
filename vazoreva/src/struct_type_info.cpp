#include "vazoreva/struct_type_info.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "binary_bounds.h"
#include "raw_bools.h"
#include "vazoreva/array_type_info.h"
#include "vazoreva/attributes.h"
#include "vazoreva/string_type_info.h"

namespace VAzoreva {

namespace {

bool IsFieldSkipped(const FieldTypeInfo& field) {
    return detail::FindAttribute(field.attributes, Attribute_DoNotSerialize::GetTypeId()) != nullptr;
}

}  // namespace

FieldTypeInfo* StructTypeInfo::FindField(std::string_view fieldName) const {
    for (FieldTypeInfo* field : fields) {
        if (fieldName == field->name) return field;
    }
    return nullptr;
}

const StructTypeInfo* StructTypeInfo::FindBaseClass(TypeId baseTypeId) const {
    for (const StructTypeInfo* base : baseClasses) {
        if (base->typeId == baseTypeId) return base;
    }
    return nullptr;
}

bool StructTypeInfo::IsSameOrDerivedFrom(TypeId otherTypeId) const {
    return typeId == otherTypeId || FindBaseClass(otherTypeId) != nullptr;
}

bool StructTypeInfo::IsSameOrDerivedFrom(std::type_index nativeType) const {
    if (typeIndex == nativeType) return true;
    return std::any_of(baseClasses.begin(), baseClasses.end(),
                       [&](const StructTypeInfo* base) { return base->typeIndex == nativeType; });
}

bool StructTypeInfoImpl::IsMemCopySafe() const { return memCopySafe; }

void StructTypeInfoImpl::SetInner(const void* source, void* destination) const {
    for (const FieldTypeInfo* field : fields) field->Set(field->GetFieldPtr(source), field->GetFieldPtr(destination));
}

bool StructTypeInfoImpl::IsValidInner(const void* object, const AttributeList&) const {
    for (const FieldTypeInfo* field : fields) {
        if (!field->IsValidInner(field->GetFieldPtr(object), field->attributes)) return false;
    }
    return true;
}

namespace {

using BinaryStep = StructTypeInfo::BinaryStep;

bool WriteFields(const std::vector<FieldTypeInfo*>& fields, size_t first, size_t count, const void* object,
                 StreamWriter& writer) {
    for (size_t i = first; i < first + count; ++i) {
        const FieldTypeInfo* field = fields[i];
        if (IsFieldSkipped(*field)) continue;
        if (!field->innerType->SerializeToBytesInner(field->GetFieldPtr(object), writer)) return false;
    }
    return true;
}

bool ReadFields(const std::vector<FieldTypeInfo*>& fields, size_t first, size_t count, StreamReader& reader,
                void* object) {
    for (size_t i = first; i < first + count; ++i) {
        const FieldTypeInfo* field = fields[i];
        if (IsFieldSkipped(*field)) continue;
        if (!field->innerType->DeserializeFromBytesInner(reader, field->GetFieldPtr(object))) return false;
    }
    return true;
}

// Most fields of a record are a few bytes: copied without a call for each.
inline void CopyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t head = 0;
        uint64_t tail = 0;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head = 0;
        uint32_t tail = 0;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0 && n < 4) {
        const uint8_t first = from[0];
        const uint8_t middle = from[n / 2];
        const uint8_t last = from[n - 1];
        to[0] = first;
        to[n / 2] = middle;
        to[n - 1] = last;
    } else if (n != 0) {
        std::memcpy(to, from, n);
    }
}

using FlatStep = StructTypeInfo::FlatStep;

template <typename String>
inline std::string_view TextAt(const uint8_t* record, uint64_t offset) {
    const auto& text = *reinterpret_cast<const String*>(record + offset);
    return {text.data(), text.size()};
}

inline size_t TextSize(const uint8_t* record, const FlatStep& step) {
    return step.kind == FlatStep::StdText ? TextAt<std::string>(record, step.offset).size()
                                          : TextAt<vokra::DynamicString>(record, step.offset).size();
}

inline uint8_t* PutLength(uint8_t* out, uint64_t length) {
    std::memcpy(out, &length, sizeof(length));
    return out + sizeof(length);
}

// Kept out of the step loop, whose registers the string's code would otherwise spill.
template <typename String>
inline void SetText(uint8_t* record, uint64_t offset, const uint8_t* characters, uint64_t length) {
    reinterpret_cast<String*>(record + offset)->assign(reinterpret_cast<const char*>(characters), length);
}

// One step from in[used, available) into the record; false, with used unchanged, when the
// bytes there cannot back it or a count is not the record's own. The step's members are read
// before anything is stored: a store into the record could otherwise be any of them.
inline bool ReadFlatStep(const FlatStep& step, const uint64_t* bools, const uint8_t* in, size_t available,
                         size_t& used, uint8_t* record) {
    const size_t left = available - used;
    const uint8_t* from = in + used;
    const FlatStep::Kind kind = step.kind;
    const uint64_t size = step.size;
    const uint64_t offset = step.offset;
    if (kind == FlatStep::StdText || kind == FlatStep::DynamicText) {
        uint64_t length = 0;
        if (sizeof(length) > left) return false;
        std::memcpy(&length, from, sizeof(length));
        // The length comes from the stream: the string grows only by bytes that are there.
        if (length > left - sizeof(length)) return false;
        const uint8_t* characters = from + sizeof(length);
        if (kind == FlatStep::StdText) {
            SetText<std::string>(record, offset, characters, length);
        } else {
            SetText<vokra::DynamicString>(record, offset, characters, length);
        }
        used += sizeof(length) + length;
        return true;
    }
    const uint64_t countBytes = kind == FlatStep::CountedCopy ? sizeof(uint64_t) : 0;
    if (countBytes > left || size > left - countBytes) return false;
    if (countBytes != 0) {
        uint64_t count = 0;
        std::memcpy(&count, from, sizeof(count));
        if (count != step.count) return false;
        from += sizeof(count);
    }
    const uint32_t firstBool = step.firstBool;
    const uint32_t endBool = step.endBool;
    CopyBytes(record + offset, from, size);
    for (uint32_t b = firstBool; b < endBool; ++b) record[bools[b]] = from[bools[b] - offset] != 0 ? 1 : 0;
    used += countBytes + size;
    return true;
}

// The plan where the stores into a record cannot change it.
struct FlatPlan {
    const FlatStep* begin;
    const FlatStep* end;
    const FlatStep* textsBegin;
    const FlatStep* textsEnd;
    const FlatStep* countsBegin;
    const FlatStep* countsEnd;
    const uint64_t* bools;
    uint64_t fixedBytes;
    size_t segments;  // the strings of a record, and one

    explicit FlatPlan(const StructTypeInfo& info)
        : begin(info.flatSteps.data()),
          end(begin + info.flatSteps.size()),
          textsBegin(info.flatTexts.data()),
          textsEnd(textsBegin + info.flatTexts.size()),
          countsBegin(info.flatCounts.data()),
          countsEnd(countsBegin + info.flatCounts.size()),
          bools(info.flatBoolOffsets.data()),
          fixedBytes(info.flatFixedBytes),
          segments(info.flatTexts.size() + 1) {}
};

// Records go a batch at a time, and a batch a step at a time: each step's kind and size are
// then looked at once for the batch rather than once for each record, and its copies are of a
// size known to the compiler. Where the records of the batch have their bytes in the stream:
// Of(s)[j] is the offset of record j's bytes plus the characters of its first s strings, so
// that a step lies at Of(step.segment)[j] + step.streamOffset.
class BatchPlaces {
public:
    explicit BatchPlaces(size_t segments) : _records(std::max<size_t>(1, kInline / segments)) {
        if (segments > kInline) _spill.resize(segments);
        _places = _spill.empty() ? _inline : _spill.data();
    }
    BatchPlaces(const BatchPlaces&) = delete;
    BatchPlaces& operator=(const BatchPlaces&) = delete;

    size_t Records() const { return _records; }
    size_t* Of(size_t segment) { return _places + segment * _records; }
    const size_t* Of(size_t segment) const { return _places + segment * _records; }

private:
    // A batch of records with a name fills a few kilobytes of records and of stream, which stay
    // in the first-level cache from its first step to its last.
    static constexpr size_t kInline = 256;
    size_t _inline[kInline];
    std::vector<size_t> _spill;  // a record of more strings than a batch has places
    size_t* _places;
    size_t _records;
};

// Calls column with the size as a constant for the sizes that fields have most, so that each
// of its copies is a move or two; else with the size itself.
template <typename Column>
inline void WithSizeKnown(uint64_t size, Column&& column) {
    switch (size) {
        case 1: return column(std::integral_constant<uint64_t, 1>{});
        case 2: return column(std::integral_constant<uint64_t, 2>{});
        case 4: return column(std::integral_constant<uint64_t, 4>{});
        case 8: return column(std::integral_constant<uint64_t, 8>{});
        case 12: return column(std::integral_constant<uint64_t, 12>{});
        case 16: return column(std::integral_constant<uint64_t, 16>{});
        default: return column(size);
    }
}

inline uint64_t LoadWord(const uint8_t* from) {
    uint64_t word = 0;
    std::memcpy(&word, from, sizeof(word));
    return word;
}

// Places one whole record from in[used, available) and steps used past it; false, with used
// unchanged, when the bytes cannot back it. The bytes of all but the strings' characters are
// checked once; each string's length then against what they leave, so that no step reads past
// the record's bytes and the strings grow only by bytes that are there.
inline bool PlaceRecordToRead(const FlatPlan& plan, const uint8_t* in, size_t available, size_t& used,
                              BatchPlaces& places, size_t record) {
    const size_t left = available - used;
    if (plan.fixedBytes > left) return false;
    uint64_t spare = left - plan.fixedBytes;
    size_t at = used;
    places.Of(0)[record] = at;
    for (const FlatStep* text = plan.textsBegin; text != plan.textsEnd; ++text) {
        const uint64_t length = LoadWord(in + at + text->streamOffset);
        if (length > spare) return false;
        spare -= length;
        at += length;
        places.Of(text->segment + 1)[record] = at;
    }
    used = at + plan.fixedBytes;
    return true;
}

// How many of the placed records come before the first with a fixed array whose count is not
// its own.
size_t RecordsWithTheirCounts(const FlatPlan& plan, const uint8_t* in, const BatchPlaces& batch, size_t records) {
    for (const FlatStep* counted = plan.countsBegin; counted != plan.countsEnd; ++counted) {
        const size_t* places = batch.Of(counted->segment);
        const uint8_t* at = in + counted->streamOffset;
        const uint64_t count = counted->count;
        size_t j = 0;
        while (j < records && LoadWord(at + places[j]) == count) ++j;
        records = j;
    }
    return records;
}

template <typename String>
void ReadTextColumn(const FlatStep& step, const uint8_t* in, const BatchPlaces& batch, size_t records,
                    uint8_t* first, uint64_t stride) {
    const size_t* places = batch.Of(step.segment);
    const uint8_t* from = in + step.streamOffset;
    const uint64_t offset = step.offset;
    for (size_t j = 0; j < records; ++j) {
        const uint8_t* length = from + places[j];
        SetText<String>(first + j * stride, offset, length + sizeof(uint64_t), LoadWord(length));
    }
}

// Reads placed records whose counts are their own.
void ReadPlacedRecords(const FlatPlan& plan, const uint8_t* in, const BatchPlaces& batch, size_t records,
                       uint8_t* first, uint64_t stride) {
    for (const FlatStep* step = plan.begin; step != plan.end; ++step) {
        if (step->kind == FlatStep::StdText) {
            ReadTextColumn<std::string>(*step, in, batch, records, first, stride);
            continue;
        }
        if (step->kind == FlatStep::DynamicText) {
            ReadTextColumn<vokra::DynamicString>(*step, in, batch, records, first, stride);
            continue;
        }
        const size_t* places = batch.Of(step->segment);
        const uint8_t* from = in + step->streamOffset + (step->kind == FlatStep::CountedCopy ? sizeof(uint64_t) : 0);
        const uint64_t offset = step->offset;
        WithSizeKnown(step->size, [&](auto size) {
            for (size_t j = 0; j < records; ++j) CopyBytes(first + j * stride + offset, from + places[j], size);
        });
        for (uint32_t b = step->firstBool; b < step->endBool; ++b) {
            const uint64_t boolOffset = plan.bools[b];
            const uint8_t* byte = from + (boolOffset - offset);
            for (size_t j = 0; j < records; ++j) first[j * stride + boolOffset] = byte[places[j]] != 0 ? 1 : 0;
        }
    }
}

// Places records for writing from written on, each after the one before.
void PlaceRecordsToWrite(const FlatPlan& plan, const uint8_t* first, size_t records, uint64_t stride, size_t& written,
                         BatchPlaces& places) {
    for (size_t j = 0; j < records; ++j) {
        const uint8_t* record = first + j * stride;
        size_t at = written;
        places.Of(0)[j] = at;
        for (const FlatStep* text = plan.textsBegin; text != plan.textsEnd; ++text) {
            at += TextSize(record, *text);
            places.Of(text->segment + 1)[j] = at;
        }
        written = at + plan.fixedBytes;
    }
}

template <typename String>
void WriteTextColumn(const FlatStep& step, const uint8_t* first, uint64_t stride, const BatchPlaces& batch,
                     size_t records, uint8_t* out) {
    const size_t* places = batch.Of(step.segment);
    uint8_t* const at = out + step.streamOffset;
    const uint64_t offset = step.offset;
    for (size_t j = 0; j < records; ++j) {
        const std::string_view text = TextAt<String>(first + j * stride, offset);
        uint8_t* to = PutLength(at + places[j], text.size());
        CopyBytes(to, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
}

// The places are offsets from out.
void WritePlacedRecords(const FlatPlan& plan, const uint8_t* first, uint64_t stride, const BatchPlaces& batch,
                        size_t records, uint8_t* out) {
    for (const FlatStep* step = plan.begin; step != plan.end; ++step) {
        if (step->kind == FlatStep::StdText) {
            WriteTextColumn<std::string>(*step, first, stride, batch, records, out);
            continue;
        }
        if (step->kind == FlatStep::DynamicText) {
            WriteTextColumn<vokra::DynamicString>(*step, first, stride, batch, records, out);
            continue;
        }
        const size_t* places = batch.Of(step->segment);
        uint8_t* at = out + step->streamOffset;
        if (step->kind == FlatStep::CountedCopy) {
            const uint64_t count = step->count;
            for (size_t j = 0; j < records; ++j) PutLength(at + places[j], count);
            at += sizeof(uint64_t);
        }
        const uint64_t offset = step->offset;
        WithSizeKnown(step->size, [&](auto size) {
            for (size_t j = 0; j < records; ++j) CopyBytes(at + places[j], first + j * stride + offset, size);
        });
    }
}

// Reads one record from in[used, available). Whole: used is past it and the result is the
// number of plan steps. Cut short: used is where the plan step that could not be read begins,
// and that step's index is returned; every plan step before it is read.
size_t ReadFlatRecord(const StructTypeInfo& info, const uint8_t* in, size_t available, size_t& used,
                      uint8_t* record) {
    const FlatPlan plan(info);
    for (const FlatStep* step = plan.begin; step != plan.end; ++step) {
        if (!ReadFlatStep(*step, plan.bools, in, available, used, record)) return step - plan.begin;
    }
    return info.binaryPlan.size();
}

}  // namespace

bool StructTypeInfo::WriteFlatRecords(const uint8_t* first, size_t count, StreamWriter& writer) const {
    uint64_t size = detail::SaturatingMultiply(flatFixedBytes, count);
    const size_t passThrough = writer.GetPassThroughBytes();
    const uint8_t* record = first;
    for (size_t i = 0; i < count; ++i, record += sizeInBytes) {
        for (const FlatStep& text : flatTexts) {
            const size_t textSize = TextSize(record, text);
            if (textSize >= passThrough) return false;
            size += textSize;
        }
    }
    if (writer.CountOnly(size)) return true;
    uint8_t* out = writer.WriteInPlace(size);
    if (out == nullptr) return false;
    const FlatPlan plan(*this);
    BatchPlaces places(plan.segments);
    const uint64_t stride = sizeInBytes;
    size_t written = 0;
    for (size_t done = 0; done < count;) {
        const size_t records = std::min(count - done, places.Records());
        const uint8_t* batch = first + done * stride;
        PlaceRecordsToWrite(plan, batch, records, stride, written, places);
        WritePlacedRecords(plan, batch, stride, places, records, out);
        done += records;
    }
    return true;
}

size_t StructTypeInfo::ReadFlatRecords(StreamReader& reader, uint8_t* first, size_t count) const {
    const uint8_t* in = reader.ReadInPlace(0);
    if (in == nullptr) return 0;
    const size_t available = reader.GetNumBytesAtHand();
    const FlatPlan plan(*this);
    BatchPlaces places(plan.segments);
    const uint64_t stride = sizeInBytes;
    size_t used = 0;
    size_t done = 0;
    while (done < count) {
        const size_t batch = std::min(count - done, places.Records());
        size_t placed = 0;
        while (placed < batch && PlaceRecordToRead(plan, in, available, used, places, placed)) ++placed;
        const size_t whole = RecordsWithTheirCounts(plan, in, places, placed);
        if (whole < placed) used = places.Of(0)[whole];
        ReadPlacedRecords(plan, in, places, whole, first + done * stride, stride);
        done += whole;
        if (whole < batch) break;
    }
    reader.ReadInPlace(used);
    return done;
}

size_t StructTypeInfo::ReadFlatRecordSteps(StreamReader& reader, uint8_t* record) const {
    const uint8_t* in = reader.ReadInPlace(0);
    if (in == nullptr) return 0;
    size_t used = 0;
    const size_t done = ReadFlatRecord(*this, in, reader.GetNumBytesAtHand(), used, record);
    reader.ReadInPlace(used);
    return done;
}

bool StructTypeInfoImpl::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    // Raw records are their memory, padding included, in one call.
    if (memCopySafe) return writer.Write(object, sizeInBytes);
    if (!HasBinaryPlan()) return WriteFields(fields, 0, fields.size(), object, writer);
    if (binaryPlanIsFlat && WriteFlatRecords(static_cast<const uint8_t*>(object), 1, writer)) return true;
    // Runs and short strings are gathered here and go to the writer together: a record of a
    // few plain fields around a name costs one call instead of one per field.
    constexpr size_t kGathered = 256;
    uint8_t gathered[kGathered];
    size_t used = 0;
    size_t firstGatheredStep = 0;
    const auto* bytes = static_cast<const uint8_t*>(object);
    // A writer that cannot take the gathered bytes whole gets their fields one by one, so that
    // it ends where it did when every field went on its own.
    const auto flush = [&](size_t nextStep) {
        bool written = used == 0 || writer.Write(gathered, used);
        if (!written) {
            const BinaryStep& first = binaryPlan[firstGatheredStep];
            const BinaryStep& last = binaryPlan[nextStep - 1];
            written = WriteFields(fields, first.firstField, last.firstField + last.fieldCount - first.firstField, object,
                                  writer);
        }
        used = 0;
        firstGatheredStep = nextStep;
        return written;
    };
    for (size_t i = 0; i < binaryPlan.size(); ++i) {
        const BinaryStep& step = binaryPlan[i];
        std::string_view text;
        size_t size = step.size;
        if (step.text != nullptr) {
            text = step.text->GetCharacters(bytes + step.offset);
            size = sizeof(uint64_t) + text.size();
        }
        if (size != 0 && size <= kGathered) {
            if (used + size > kGathered && !flush(i)) return false;
            if (step.text != nullptr) {
                const uint64_t length = text.size();
                std::memcpy(gathered + used, &length, sizeof(length));
                std::memcpy(gathered + used + sizeof(length), text.data(), text.size());
            } else {
                std::memcpy(gathered + used, bytes + step.offset, step.size);
            }
            used += size;
            continue;
        }
        if (!flush(i)) return false;
        firstGatheredStep = i + 1;
        if (step.size != 0 && writer.Write(bytes + step.offset, step.size)) continue;
        if (!WriteFields(fields, step.firstField, step.fieldCount, object, writer)) return false;
    }
    return flush(binaryPlan.size());
}

bool StructTypeInfoImpl::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    if (memCopySafe) {
        if (!reader.Read(object, sizeInBytes)) return false;
        detail::NormalizeRawBools(object, 1, sizeInBytes, rawBoolOffsets);
        return true;
    }
    if (!HasBinaryPlan()) return ReadFields(fields, 0, fields.size(), reader, object);
    // What the bytes in memory cover is read in one go; a record they cut short goes on the
    // general way from the step where they ended, as if every step had gone that way.
    const size_t first = binaryPlanIsFlat ? ReadFlatRecordSteps(reader, static_cast<uint8_t*>(object)) : 0;
    for (size_t i = first; i < binaryPlan.size(); ++i) {
        const BinaryStep& step = binaryPlan[i];
        if (step.size == 0) {
            const FieldTypeInfo* field = fields[step.firstField];
            if (!field->innerType->DeserializeFromBytesInner(reader, field->GetFieldPtr(object))) return false;
            continue;
        }
        // A read copies nothing when the bytes fall short: the fields of a cut run are then read
        // one by one, filling those that the bytes still cover as before.
        if (reader.Read(static_cast<uint8_t*>(object) + step.offset, step.size)) {
            detail::NormalizeRawBools(object, 1, sizeInBytes, step.rawBoolOffsets);
            continue;
        }
        if (!ReadFields(fields, step.firstField, step.fieldCount, reader, object)) return false;
    }
    return true;
}

namespace detail {

bool IsFlatBinaryPlan(const std::vector<BinaryStep>& plan) {
    return std::all_of(plan.begin(), plan.end(),
                       [](const BinaryStep& step) { return step.size != 0 || step.text || step.fixedArray; });
}

void CompileFlatBinaryForm(StructTypeInfo& info) {
    info.flatSteps.clear();
    info.flatBoolOffsets.clear();
    info.flatTexts.clear();
    info.flatCounts.clear();
    info.flatFixedBytes = 0;
    if (!info.binaryPlanIsFlat) return;
    const auto copy = [&info](uint64_t offset, uint64_t size, const std::vector<uint64_t>& bools) {
        FlatStep step;
        step.kind = FlatStep::Copy;
        step.offset = offset;
        step.size = size;
        step.firstBool = static_cast<uint32_t>(info.flatBoolOffsets.size());
        info.flatBoolOffsets.insert(info.flatBoolOffsets.end(), bools.begin(), bools.end());
        step.endBool = static_cast<uint32_t>(info.flatBoolOffsets.size());
        info.flatFixedBytes += size;
        return step;
    };
    uint32_t texts = 0;
    for (size_t i = 0; i < info.binaryPlan.size(); ++i) {
        const BinaryStep& planned = info.binaryPlan[i];
        const uint64_t streamOffset = info.flatFixedBytes;
        if (planned.text != nullptr) {
            FlatStep step;
            step.kind = planned.text == &GetTypeInfo<std::string>() ? FlatStep::StdText : FlatStep::DynamicText;
            step.offset = planned.offset;
            info.flatFixedBytes += sizeof(uint64_t);
            info.flatSteps.push_back(step);
            ++texts;
        } else if (planned.fixedArray != nullptr) {
            const FixedArrayTypeInfo& fixed = *planned.fixedArray;
            std::vector<uint64_t> bools;
            for (const uint64_t offset : CollectRawBoolOffsets(fixed)) bools.push_back(planned.offset + offset);
            FlatStep step =
                copy(planned.offset, SaturatingMultiply(fixed.numElements, fixed.elementType->sizeInBytes), bools);
            step.kind = FlatStep::CountedCopy;
            step.count = fixed.numElements;
            info.flatFixedBytes += sizeof(uint64_t);
            info.flatSteps.push_back(step);
        } else {
            info.flatSteps.push_back(copy(planned.offset, planned.size, planned.rawBoolOffsets));
        }
        FlatStep& added = info.flatSteps.back();
        added.segment = added.kind == FlatStep::StdText || added.kind == FlatStep::DynamicText ? texts - 1 : texts;
        added.streamOffset = streamOffset;
    }
    for (const FlatStep& step : info.flatSteps) {
        if (step.kind == FlatStep::StdText || step.kind == FlatStep::DynamicText) info.flatTexts.push_back(step);
        if (step.kind == FlatStep::CountedCopy) info.flatCounts.push_back(step);
    }
}

std::vector<BinaryStep> PlanBinaryForm(const StructTypeInfo& info) {
    std::vector<BinaryStep> steps;
    bool extendable = false;  // the last step is a run that a next adjacent field may join
    for (size_t i = 0; i < info.fields.size(); ++i) {
        const FieldTypeInfo& field = *info.fields[i];
        if (IsFieldSkipped(field)) {
            extendable = false;
            continue;
        }
        const TypeInfo& type = *field.innerType;
        const bool raw = IsBinaryFormItsMemory(type);
        if (raw && extendable && steps.back().offset + steps.back().size == field.offset) {
            BinaryStep& run = steps.back();
            for (const uint64_t offset : CollectRawBoolOffsets(type)) run.rawBoolOffsets.push_back(field.offset + offset);
            run.size += type.sizeInBytes;
            run.fieldCount = static_cast<uint32_t>(i + 1 - run.firstField);
            continue;
        }
        BinaryStep step;
        step.offset = field.offset;
        step.size = raw ? type.sizeInBytes : 0;
        if (&type == &GetTypeInfo<std::string>() || &type == &GetTypeInfo<vokra::DynamicString>()) {
            step.text = static_cast<const StringTypeInfo*>(&type);
        } else if (const auto* fixed = dynamic_cast<const FixedArrayTypeInfo*>(&type); fixed && fixed->elementsAreRaw) {
            step.fixedArray = fixed;
        }
        step.firstField = static_cast<uint32_t>(i);
        step.fieldCount = 1;
        if (raw) {
            for (const uint64_t offset : CollectRawBoolOffsets(type)) step.rawBoolOffsets.push_back(field.offset + offset);
        }
        steps.push_back(std::move(step));
        extendable = raw && type.sizeInBytes != 0;
    }
    return steps;
}

}  // namespace detail

bool FieldTypeInfoImpl::IsMemCopySafe() const { return innerType->IsMemCopySafe(); }

void FieldTypeInfoImpl::SetInner(const void* source, void* destination) const { innerType->Set(source, destination); }

bool FieldTypeInfoImpl::IsValidInner(const void* object, const AttributeList&) const {
    return innerType->IsValidInner(object, attributes);
}

bool FieldTypeInfoImpl::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    return innerType->SerializeToBytesInner(object, writer);
}

bool FieldTypeInfoImpl::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    return innerType->DeserializeFromBytesInner(reader, object);
}

}  // namespace VAzoreva
