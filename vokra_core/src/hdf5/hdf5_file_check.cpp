#include "hdf5_file_check.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace vokra::hdf5 {
namespace {

constexpr char kSignature[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
constexpr uint64_t kUndefinedAddress = ~uint64_t{0};
// Only files of 8-byte addresses and lengths are checked, which is what every common writer makes.
constexpr uint64_t kAddressSize = 8;
// More continuation chunks than any header holds; a loop of them ends here too.
constexpr size_t kMaxChunks = 4096;

constexpr uint64_t kLastMessageType = 0x0018;

constexpr const char* kDamagedSuperblock = "HDF5 superblock is damaged.";
constexpr const char* kDamagedHeader = "HDF5 object header is damaged.";

enum MessageType : uint16_t {
    kLinkInfo = 0x0002,
    kLayout = 0x0008,
    kLink = 0x0006,
    kAttribute = 0x000C,
    kContinuation = 0x0010,
    kSymbolTable = 0x0011,
    kAttributeInfo = 0x0015,
};

// Little-endian fields of a byte range, read with their bounds checked; a read past the end
// leaves the cursor failed and yields zeros.
class Cursor {
public:
    Cursor(const uint8_t* data, uint64_t size) : _data(data), _size(size) {}

    uint64_t Unsigned(uint64_t bytes) {
        if (!Has(bytes) || bytes > 8) {
            _failed = true;
            return 0;
        }
        uint64_t value = 0;
        for (uint64_t i = 0; i < bytes; ++i) value |= uint64_t{_data[_at + i]} << (8 * i);
        _at += bytes;
        return value;
    }
    void Skip(uint64_t bytes) {
        if (!Has(bytes)) _failed = true;
        _at = _failed ? _size : _at + bytes;
    }
    const uint8_t* Here() const { return _data + _at; }
    uint64_t Left() const { return _size - _at; }
    bool Has(uint64_t bytes) const { return !_failed && bytes <= _size - _at; }
    bool Failed() const { return _failed; }

private:
    const uint8_t* _data;
    uint64_t _size;
    uint64_t _at = 0;
    bool _failed = false;
};

uint64_t Align8(uint64_t value) { return (value + 7) & ~uint64_t{7}; }

class HeaderCheck {
public:
    HeaderCheck(const FileBytes& bytes, const FileStructure& structure) : _bytes(bytes), _structure(structure) {}

    bool Run(uint64_t address) {
        std::vector<uint8_t> prefix;
        if (!Load(address, 4, prefix)) return false;
        if (std::memcmp(prefix.data(), "OHDR", 4) == 0) return RunVersion2(address);
        if (prefix[0] != 1 || !Load(address, 16, prefix)) return false;
        Cursor fields(prefix.data(), prefix.size());
        fields.Skip(8);
        const uint64_t size = fields.Unsigned(4);
        return Chunk(address + 16, size, false) && Continuations(false);
    }

private:
    bool RunVersion2(uint64_t address) {
        std::vector<uint8_t> prefix;
        if (!Load(address, 6, prefix) || prefix[4] != 2) return false;
        const uint8_t flags = prefix[5];
        _tracksCreationOrder = (flags & 0x04) != 0;
        const uint64_t sizeBytes = uint64_t{1} << (flags & 0x03);
        const uint64_t fixed = 6 + ((flags & 0x20) != 0 ? 16 : 0) + ((flags & 0x10) != 0 ? 4 : 0);
        if (!Load(address, fixed + sizeBytes, prefix)) return false;
        Cursor fields(prefix.data(), prefix.size());
        fields.Skip(fixed);
        const uint64_t size = fields.Unsigned(sizeBytes);
        // The chunk's messages, then its checksum.
        if (size > ~uint64_t{0} - 4 || !InFile(address + fixed + sizeBytes, size + 4)) return false;
        return Chunk(address + fixed + sizeBytes, size, true) && Continuations(true);
    }

    bool Continuations(bool version2) {
        while (!_pending.empty()) {
            const auto [address, length] = _pending.back();
            _pending.pop_back();
            if (version2) {
                // "OCHK", the messages, the checksum.
                std::vector<uint8_t> signature;
                if (length < 8 || !Load(address, 4, signature) || std::memcmp(signature.data(), "OCHK", 4) != 0) {
                    return false;
                }
                if (!Chunk(address + 4, length - 8, true)) return false;
            } else if (!Chunk(address, length, false)) {
                return false;
            }
        }
        return true;
    }

    bool Chunk(uint64_t address, uint64_t size, bool version2) {
        if (++_chunks > kMaxChunks || !_visited.insert(address).second) return false;
        std::vector<uint8_t> chunk;
        if (!Load(address, size, chunk)) return false;
        Cursor messages(chunk.data(), chunk.size());
        const uint64_t headerSize = version2 ? 4 + (_tracksCreationOrder ? 2 : 0) : 8;
        // Version 2 chunks may end in a gap smaller than a message header.
        while (messages.Left() >= headerSize) {
            const uint64_t type = messages.Unsigned(version2 ? 1 : 2);
            const uint64_t length = messages.Unsigned(2);
            const uint64_t flags = messages.Unsigned(1);
            messages.Skip(headerSize - (version2 ? 4 : 5));
            // Version 1 messages are padded to 8 bytes; no format version defines a type past the
            // last known one, and the library treats such messages in ways its other parts do
            // not expect.
            if (!messages.Has(length) || (!version2 && length % 8 != 0) || type > kLastMessageType) return false;
            // A shared message holds a reference to the message, not the message.
            if ((flags & 0x02) == 0 && !Message(static_cast<uint16_t>(type), messages.Here(), length)) return false;
            messages.Skip(length);
        }
        return !messages.Failed() && (version2 || messages.Left() == 0);
    }

    bool Message(uint16_t type, const uint8_t* data, uint64_t size) {
        Cursor message(data, size);
        switch (type) {
            case kContinuation: {
                const uint64_t address = message.Unsigned(kAddressSize);
                const uint64_t length = message.Unsigned(kAddressSize);
                if (message.Failed() || !InFile(address, length)) return false;
                _pending.push_back({address, length});
                return true;
            }
            case kSymbolTable: {
                message.Skip(kAddressSize);
                const uint64_t heap = message.Unsigned(kAddressSize);
                message = Cursor(data, size);
                return Addresses(message, 2) && LocalHeap(heap);
            }
            case kLinkInfo: return DenseStorageInfo(message, 8);
            case kAttributeInfo: return DenseStorageInfo(message, 2);
            case kLink: return Link(message);
            case kAttribute: return Attribute(message);
            case kLayout: return Layout(message);
            default: return true;
        }
    }

    // Addresses that are undefined or point into the file.
    bool Addresses(Cursor& message, int count) {
        for (int i = 0; i < count; ++i) {
            const uint64_t address = message.Unsigned(kAddressSize);
            if (message.Failed() || !InFileOrUndefined(address, 0)) return false;
        }
        return true;
    }

    // Link info and attribute info: where a group keeps its links, or an object its attributes,
    // once there are too many for the header. The fractal heap holds them and the name index
    // finds them: the library opens the index whenever the heap is there, whatever its address
    // says, and so the two are there together or not at all. The creation-order index, when
    // the flags say it is kept, goes with them.
    bool DenseStorageInfo(Cursor& message, uint64_t maxIndexBytes) {
        if (message.Unsigned(1) != 0) return false;
        const uint64_t flags = message.Unsigned(1);
        if ((flags & 0x01) != 0) message.Skip(maxIndexBytes);
        const bool ordered = (flags & 0x02) != 0;
        uint64_t addresses[3] = {kUndefinedAddress, kUndefinedAddress, kUndefinedAddress};
        for (int i = 0; i < (ordered ? 3 : 2); ++i) {
            addresses[i] = message.Unsigned(kAddressSize);
            if (message.Failed() || !InFileOrUndefined(addresses[i], 0)) return false;
        }
        const bool dense = addresses[0] != kUndefinedAddress;
        if (dense != (addresses[1] != kUndefinedAddress)) return false;
        return !ordered || dense == (addresses[2] != kUndefinedAddress);
    }

    // A message the library cannot decode is not always refused cleanly: a link message of
    // another version leaves the group's link table half built, and the table's release then
    // frees what was never allocated. Versions are checked for every message read here.
    // The library allocates a local heap's data segment at the size the heap states: the segment
    // must lie within the file.
    bool LocalHeap(uint64_t address) const {
        std::vector<uint8_t> header;
        if (!Load(address, 8 + 3 * kAddressSize, header) || std::memcmp(header.data(), "HEAP", 4) != 0) return false;
        Cursor fields(header.data(), header.size());
        fields.Skip(8);
        const uint64_t size = fields.Unsigned(kAddressSize);
        fields.Skip(kAddressSize);
        const uint64_t segment = fields.Unsigned(kAddressSize);
        return !fields.Failed() && InFile(segment, size);
    }

    bool Link(Cursor& message) {
        if (message.Unsigned(1) != 1) return false;
        const uint64_t flags = message.Unsigned(1);
        const uint64_t linkType = (flags & 0x08) != 0 ? message.Unsigned(1) : 0;
        if ((flags & 0x04) != 0) message.Skip(8);
        if ((flags & 0x10) != 0) message.Skip(1);
        const uint64_t nameLength = message.Unsigned(uint64_t{1} << (flags & 0x03));
        if (nameLength == 0) return false;
        message.Skip(nameLength);
        if (linkType == 0) return Addresses(message, 1);
        const uint64_t valueLength = message.Unsigned(2);
        message.Skip(valueLength);
        return !message.Failed();
    }

    bool Attribute(Cursor& message) {
        const uint64_t version = message.Unsigned(1);
        message.Skip(1);
        const uint64_t nameSize = message.Unsigned(2);
        const uint64_t typeSize = message.Unsigned(2);
        const uint64_t spaceSize = message.Unsigned(2);
        if (version == 3) message.Skip(1);
        if (message.Failed() || version < 1 || version > 3 || nameSize == 0) return false;
        // The name's zero byte ends it exactly where its size says: the library copies the name up
        // to its zero byte before it compares the two.
        if (!message.Has(nameSize)) return false;
        const char* name = reinterpret_cast<const char*>(message.Here());
        if (strnlen(name, nameSize) != nameSize - 1) return false;
        const auto padded = [version](uint64_t size) { return version == 1 ? Align8(size) : size; };
        return padded(nameSize) + padded(typeSize) + padded(spaceSize) <= message.Left();
    }

    bool Layout(Cursor& message) {
        const uint64_t version = message.Unsigned(1);
        if (version < 1 || version > 4) return false;
        if (version == 1 || version == 2) {
            message.Skip(1);
            const uint64_t layoutClass = message.Unsigned(1);
            message.Skip(5);
            return layoutClass == 0 || Addresses(message, 1);
        }
        const uint64_t layoutClass = message.Unsigned(1);
        switch (layoutClass) {
            case 0: {
                const uint64_t size = message.Unsigned(2);
                return message.Has(size);
            }
            case 1: {
                const uint64_t address = message.Unsigned(kAddressSize);
                const uint64_t size = message.Unsigned(kAddressSize);
                return !message.Failed() && InFileOrUndefined(address, size);
            }
            case 2: return version == 3 ? ChunkedVersion3(message) : ChunkedVersion4(message);
            case 3: return Addresses(message, 1);
            default: return false;
        }
    }

    bool ChunkedVersion3(Cursor& message) {
        message.Skip(1);
        return Addresses(message, 1);
    }

    // The index address comes last, after the dims and the index type's own fields.
    bool ChunkedVersion4(Cursor& message) {
        const uint64_t flags = message.Unsigned(1);
        const uint64_t rank = message.Unsigned(1);
        const uint64_t dimBytes = message.Unsigned(1);
        message.Skip(rank * dimBytes);
        const uint64_t index = message.Unsigned(1);
        switch (index) {
            case 1:
                if ((flags & 0x02) != 0) message.Skip(kAddressSize + 4);
                break;
            case 2: break;
            case 3: message.Skip(1); break;
            case 4: message.Skip(5); break;
            case 5: message.Skip(6); break;
            default: return false;
        }
        return Addresses(message, 1);
    }

    bool InFile(uint64_t address, uint64_t size) const {
        const uint64_t fileSize = _bytes.Size();
        if (address > fileSize || _structure.base > fileSize - address) return false;
        return size <= fileSize - (_structure.base + address);
    }

    bool InFileOrUndefined(uint64_t address, uint64_t size) const {
        return address == kUndefinedAddress || InFile(address, size);
    }

    bool Load(uint64_t address, uint64_t size, std::vector<uint8_t>& out) const {
        if (!InFile(address, size)) return false;
        out.resize(size);
        return _bytes.Read(_structure.base + address, out.data(), size);
    }

    const FileBytes& _bytes;
    const FileStructure& _structure;
    bool _tracksCreationOrder = false;
    size_t _chunks = 0;
    std::unordered_set<uint64_t> _visited;
    std::vector<std::pair<uint64_t, uint64_t>> _pending;
};

// Where the library looks for the superblock: at 0, then at 512, 1024, 2048 and so on.
bool FindSignature(const FileBytes& bytes, uint64_t& offset) {
    for (offset = 0; offset < bytes.Size(); offset = offset == 0 ? 512 : 2 * offset) {
        char head[8];
        if (bytes.Read(offset, head, 8) && std::memcmp(head, kSignature, 8) == 0) return true;
    }
    return false;
}

}  // namespace

bool FileBytes::Read(uint64_t offset, void* out, uint64_t size) const {
    if (!_valid || offset > Size() || size > Size() - offset) return false;
    if (size != 0) std::memcpy(out, _memory.data + offset, size);
    return true;
}

// Addresses count from where the superblock was found: the library puts the base there whatever
// the superblock's own base address field says.
FileStructure CheckFileStructure(const FileBytes& bytes, Error& error) {
    FileStructure structure;
    uint64_t offset = 0;
    if (!error.IsOK() || !bytes.IsValid() || !FindSignature(bytes, offset)) return structure;
    uint8_t head[96] = {};
    const uint64_t available = std::min<uint64_t>(sizeof(head), bytes.Size() - offset);
    if (!bytes.Read(offset, head, available)) return structure;
    Cursor superblock(head, available);
    superblock.Skip(8);
    const uint64_t version = superblock.Unsigned(1);
    // Base (not used, see above), free space or extension, end of file, driver info or root.
    uint64_t addresses[4] = {};
    if (version == 0 || version == 1) {
        superblock.Skip(4);
        const uint64_t offsetSize = superblock.Unsigned(1);
        const uint64_t lengthSize = superblock.Unsigned(1);
        if (offsetSize != kAddressSize || lengthSize != kAddressSize) return structure;
        // Reserved byte, the two B-tree K values, the consistency flags; version 1 adds the
        // indexed storage K and two reserved bytes.
        superblock.Skip(version == 1 ? 13 : 9);
        for (uint64_t& address : addresses) address = superblock.Unsigned(kAddressSize);
        // The root group's symbol table entry: name offset, object header, cache type, reserved,
        // and the cached symbol table (B-tree and local heap) when the cache type is 1.
        superblock.Skip(kAddressSize);
        structure.rootObjectHeader = superblock.Unsigned(kAddressSize);
        const uint64_t cacheType = superblock.Unsigned(4);
        superblock.Skip(4);
        const uint64_t tree = superblock.Unsigned(kAddressSize);
        const uint64_t heap = superblock.Unsigned(kAddressSize);
        if (superblock.Failed()) return structure;
        structure.checked = true;
        structure.base = offset;
        const auto inFile = [&](uint64_t address) {
            return address == kUndefinedAddress ||
                   (address <= bytes.Size() && structure.base <= bytes.Size() - address);
        };
        if (!inFile(addresses[1]) || !inFile(addresses[3]) || (cacheType == 1 && (!inFile(tree) || !inFile(heap)))) {
            VOKRA_SET_ERROR(error, kDamagedSuperblock);
            return structure;
        }
    } else if (version == 2 || version == 3) {
        const uint64_t offsetSize = superblock.Unsigned(1);
        const uint64_t lengthSize = superblock.Unsigned(1);
        if (offsetSize != kAddressSize || lengthSize != kAddressSize) return structure;
        superblock.Skip(1);
        for (uint64_t& address : addresses) address = superblock.Unsigned(kAddressSize);
        if (superblock.Failed()) return structure;
        structure.checked = true;
        structure.base = offset;
        structure.rootObjectHeader = addresses[3];
        const uint64_t extension = addresses[1];
        if (extension != kUndefinedAddress &&
            (extension > bytes.Size() || structure.base > bytes.Size() - extension)) {
            VOKRA_SET_ERROR(error, kDamagedSuperblock);
            return structure;
        }
    } else {
        return structure;
    }
    if (structure.base > bytes.Size()) {
        VOKRA_SET_ERROR(error, kDamagedSuperblock);
        return structure;
    }
    // A version 2 or 3 superblock's extension is an object header the library reads at opening.
    if (version >= 2 && addresses[1] != kUndefinedAddress) CheckObjectHeader(bytes, structure, addresses[1], error);
    CheckObjectHeader(bytes, structure, structure.rootObjectHeader, error);
    return structure;
}

void CheckObjectHeader(const FileBytes& bytes, const FileStructure& structure, uint64_t address, Error& error) {
    if (!error.IsOK() || !structure.checked) return;
    if (!HeaderCheck(bytes, structure).Run(address)) VOKRA_SET_ERROR(error, kDamagedHeader);
}

}  // namespace vokra::hdf5
