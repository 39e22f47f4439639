#pragma once

#include <string>

#include "vazoreva/deserialize_flags.h"
#include "vazoreva/stream.h"
#include "vazoreva/type_info.h"

// Whole objects to and from JSON text, JSON files and bytes. Reading always updates an existing
// object in place; what the input does not mention keeps its value. Data problems are reported
// on standard output and counted in issues.
namespace VAzoreva::detail {

// A value that JSON cannot hold (a non-finite number) is reported and gives an empty text,
// which no JSON value has; nothing is thrown for it.
std::string SaveToJsonString(const void* object, const TypeInfo& type, bool pretty);
void LoadFromJsonString(void* object, const TypeInfo& type, const std::string& text, DeserializeFlags flags,
                        int& issues);

// The whole text is built before the file is touched, and it replaces the file in one step: a
// failed save leaves any previous file as it was. False when the file cannot be written or a
// value cannot be held in JSON (reported); missing parent folders are created.
bool SaveToJsonFile(const void* object, const TypeInfo& type, const char* path, bool reportOpenFailure);
// True when the file was opened and parsed, whatever the number of issues.
bool LoadFromJsonFile(void* object, const TypeInfo& type, const char* path, DeserializeFlags flags, int& issues);

bool ToBytes(const void* object, const TypeInfo& type, StreamWriter& writer);
bool FromBytes(StreamReader& reader, void* object, const TypeInfo& type);

}  // namespace VAzoreva::detail
