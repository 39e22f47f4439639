#include "vazoreva/struct_type_info.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "raw_bools.h"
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
    } else {
        std::memcpy(to, from, n);
    }
}

// The strings of a flat record that the one-block forms handle; a record with more goes the
// general way.
constexpr size_t kFlatTexts = 4;

}  // namespace

bool StructTypeInfoImpl::WriteFlat(const uint8_t* bytes, StreamWriter& writer) const {
    // Left unset: only the entries written below are read.
    struct Text {
        const char* data;
        size_t size;
    } texts[kFlatTexts];
    size_t textCount = 0;
    uint64_t size = binaryPlanRunBytes;
    for (const BinaryStep& step : binaryPlan) {
        if (step.text == nullptr) continue;
        if (textCount == kFlatTexts) return false;
        const std::string_view text = step.text->GetCharacters(bytes + step.offset);
        texts[textCount++] = {text.data(), text.size()};
        size += sizeof(uint64_t) + text.size();
    }
    uint8_t* out = writer.WriteInPlace(size);
    if (out == nullptr) return false;
    textCount = 0;
    for (const BinaryStep& step : binaryPlan) {
        if (step.text == nullptr) {
            CopyBytes(out, bytes + step.offset, step.size);
            out += step.size;
            continue;
        }
        const Text& text = texts[textCount++];
        const uint64_t length = text.size;
        std::memcpy(out, &length, sizeof(length));
        CopyBytes(out + sizeof(length), reinterpret_cast<const uint8_t*>(text.data), text.size);
        out += sizeof(length) + text.size;
    }
    return true;
}

size_t StructTypeInfoImpl::ReadFlat(StreamReader& reader, uint8_t* bytes) const {
    const uint8_t* in = reader.ReadInPlace(0);
    if (in == nullptr) return 0;
    const size_t available = reader.GetNumBytesRemaining();
    size_t used = 0;
    size_t done = 0;
    for (; done < binaryPlan.size(); ++done) {
        const BinaryStep& step = binaryPlan[done];
        if (step.text == nullptr) {
            if (step.size > available - used) break;
            CopyBytes(bytes + step.offset, in + used, step.size);
            detail::NormalizeRawBools(bytes, 1, sizeInBytes, step.rawBoolOffsets);
            used += step.size;
            continue;
        }
        uint64_t length = 0;
        if (sizeof(length) > available - used) break;
        std::memcpy(&length, in + used, sizeof(length));
        if (length > available - used - sizeof(length)) break;
        step.text->SetCharacters(bytes + step.offset, reinterpret_cast<const char*>(in + used + sizeof(length)),
                                 length);
        used += sizeof(length) + length;
    }
    reader.ReadInPlace(used);
    return done;
}

bool StructTypeInfoImpl::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    // Raw records are their memory, padding included, in one call.
    if (memCopySafe) return writer.Write(object, sizeInBytes);
    if (!HasBinaryPlan()) return WriteFields(fields, 0, fields.size(), object, writer);
    if (binaryPlanIsFlat && WriteFlat(static_cast<const uint8_t*>(object), writer)) return true;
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
    const size_t first = binaryPlanIsFlat ? ReadFlat(reader, static_cast<uint8_t*>(object)) : 0;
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
    return std::all_of(plan.begin(), plan.end(), [](const BinaryStep& step) { return step.size != 0 || step.text; });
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
