/*
 * Reads and writes a tree of groups, datasets and attributes in HDF5 through one reader and one
 * writer class. Both share a stack of entered groups: names are resolved in the top level, and
 * attributes belong to the dataset last read or written there, or to the group itself when there
 * is none. Library work runs under a global recursive mutex, and a wrapper turns library
 * exceptions into the caller's error. The writer hands its file over for writing when it is
 * closed. The reader has the bytes checked before the library opens them, and checks links,
 * objects and storage as they are reached.
 */
#include "vokra_core/hdf5/group_rw_h5.h"

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hdf5_dataset_storage.h"
#include "hdf5_file_check.h"
#include "vokra_core/hdf5/hdf5_utils.h"
#include "vokra_core/utils/file_utils.h"

namespace vokra {
namespace {

using LibraryLock = std::lock_guard<std::recursive_mutex>;

// Recursive because operations nest: a string dataset enters Guarded and then reaches WriteBytes,
// which enters it again on the same thread.
std::recursive_mutex& LibraryMutex() { return hdf5::GetGlobalMutex(); }

using hdf5::Check;

// One operation: nothing when the error already holds a failure, else the body under the library
// mutex, with an exception of the library recorded in the error and an empty result.
template <typename Body>
auto Guarded(Error& error, Body&& body) {
    using Result = decltype(body());
    // The first failure is kept, so a caller can chain several calls and test the error once at
    // the end.
    if (!error.IsOK()) return Result();
    LibraryLock lock(LibraryMutex());
    try {
        return body();
    } catch (const H5::Exception& exception) {
        // Other exceptions, such as bad_alloc, are not caught here and reach the caller.
        hdf5::ErrorFromException(exception, error);
        return Result();
    }
}

bool CheckLinkName(std::string_view name, Error& error) {
    if (!hdf5::IsPlainLinkName(name)) VOKRA_SET_ERROR(error, "Invalid HDF5 link name.");
    return error.IsOK();
}

// An embedded zero byte has to be refused because the name later passes through C strings: "a\0b"
// would silently address the attribute "a".
bool CheckAttributeName(std::string_view name, Error& error) {
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        VOKRA_SET_ERROR(error, "Invalid HDF5 attribute name.");
    }
    return error.IsOK();
}

// The bytes of the file a reader reads, and what they said of its structure: every object header
// is checked before the library first loads it.
struct FileCheck {
    hdf5::FileBytes bytes;
    hdf5::FileStructure structure;

    // The failure goes into a local error, so a damaged header is merely reported as false and the
    // caller's error stays untouched.
    bool HeaderIntact(haddr_t address) const {
        Error error;
        hdf5::CheckObjectHeader(bytes, structure, address, error);
        return error.IsOK();
    }
};

// Kind of the object a link of that name leads to, when it is a hard link: soft links may point
// anywhere in the file and external links into other files, so neither is followed.
enum class LinkTarget { None, NotHard, Damaged, Group, DataSet, Other };

// Narrows down in an order that matters: the link is looked at before its object, and the header
// bytes are verified before H5Oget_info_by_name2, which makes the library load that header. A
// failed query is reported as None, the same as a missing link.
LinkTarget FindLinkTarget(const H5::Group& location, std::string_view name, const FileCheck* check) {
    if (!hdf5::IsPlainLinkName(name)) return LinkTarget::None;
    const std::string text(name);
    if (H5Lexists(location.getId(), text.c_str(), H5P_DEFAULT) <= 0) return LinkTarget::None;
    H5L_info_t link{};
    if (H5Lget_info(location.getId(), text.c_str(), &link, H5P_DEFAULT) < 0) return LinkTarget::None;
    if (link.type != H5L_TYPE_HARD) return LinkTarget::NotHard;
    if (check != nullptr && !check->HeaderIntact(link.u.address)) return LinkTarget::Damaged;
    H5O_info_t object{};
    if (H5Oget_info_by_name2(location.getId(), text.c_str(), &object, H5O_INFO_BASIC, H5P_DEFAULT) < 0) {
        return LinkTarget::None;
    }
    if (object.type == H5O_TYPE_GROUP) return LinkTarget::Group;
    if (object.type == H5O_TYPE_DATASET) return LinkTarget::DataSet;
    return LinkTarget::Other;
}

// A link that exists but is not hard is refused, and so is one to a damaged object; a missing
// one is left for the library to report.
bool CheckHardLink(const H5::Group& location, std::string_view name, const FileCheck* check, Error& error) {
    if (!CheckLinkName(name, error)) return false;
    const LinkTarget target = FindLinkTarget(location, name, check);
    if (target == LinkTarget::NotHard) VOKRA_SET_ERROR(error, "Only hard links are followed.");
    if (target == LinkTarget::Damaged) VOKRA_SET_ERROR(error, "HDF5 object header is damaged.");
    // None passes as success here, so the open call that follows is the one that fails and fills
    // the error.
    return error.IsOK();
}

// External storage reads raw files named by the dataset and virtual storage reads other HDF5
// files: a file must never make us open another.
bool CheckLocalStorage(const H5::DataSet& dataSet, Error& error) {
    // The creation properties reveal the layout without touching the raw data, so a refusal comes
    // before the data is read.
    const H5::DSetCreatPropList properties = dataSet.getCreatePlist();
    const H5D_layout_t layout = Check(H5Pget_layout(properties.getId()), "H5Pget_layout");
    if (layout == H5D_VIRTUAL || Check(H5Pget_external_count(properties.getId()), "H5Pget_external_count") > 0) {
        VOKRA_SET_ERROR(error, "Datasets with external or virtual storage are not supported.");
    }
    return error.IsOK();
}

std::vector<hsize_t> ToExtent(Span<const uint64_t> dims) { return std::vector<hsize_t>(dims.begin(), dims.end()); }

struct GroupH5Level {
    H5::Group group;  // left invalid in the first level: the file is the root group
    // Dataset last written or read at this level, the target of attribute calls. Entering a
    // subgroup starts with none, and leaving it brings back the parent's: after writing dataset a
    // and visiting group g, the next attribute again belongs to a.
    std::optional<H5::DataSet> lastDataSet;
};

// The open file and the stack of entered groups, which is never empty. Every HDF5 object here is
// created, copied and released under the library mutex.
class GroupH5Base {
public:
    // Adds the root level. ExitGroup refuses to pop the last one, so back() has an element for as
    // long as the object is in use.
    GroupH5Base(const H5::H5File& file) : _file(file) { _levels.emplace_back(); }
    GroupH5Base(const GroupH5Base&) = delete;
    GroupH5Base& operator=(const GroupH5Base&) = delete;

    // Runs after the derived destructor, which will usually have released the file already. The
    // levels are cleared while the mutex is held because releasing their handles calls the
    // library.
    ~GroupH5Base() {
        LibraryLock lock(LibraryMutex());
        ReleaseFile();
        _levels.clear();
    }

    void ExitGroup(Error& error) {
        if (_levels.size() <= 1) VOKRA_SET_ERROR(error, "ExitGroup called too many times.");
        if (!error.IsOK()) return;
        LibraryLock lock(LibraryMutex());
        _levels.pop_back();
    }

protected:
    // The first level holds no group handle; the file stands in for it, as H5File offers the
    // interface of a group.
    const H5::Group& CurrentLocation() const {
        if (_levels.size() == 1) return *_file;
        return _levels.back().group;
    }

    H5::H5Object& AttributeTarget() {
        GroupH5Level& top = _levels.back();
        if (top.lastDataSet) return *top.lastDataSet;
        if (_levels.size() == 1) return *_file;
        return top.group;
    }

    void PushLevel(const H5::Group& group) { _levels.push_back(GroupH5Level{group, std::nullopt}); }
    void SetLastDataSet(const H5::DataSet& dataSet) { _levels.back().lastDataSet = dataSet; }

    // Closing the file object first lets the library finish the file once the groups and
    // datasets below are released too.
    void ReleaseFile() {
        if (!_file) return;
        try {
            // A failure is logged instead of thrown, since this runs in destructors.
            _file->close();
        } catch (const H5::Exception& exception) {
            ErrorLog error(LogChannel::Error);
            hdf5::ErrorFromException(exception, error);
        }
        ReleaseLevelObjects();
        _file.reset();
    }

    // The levels stay, so that the guards still alive pop them, but hold nothing of the file.
    void ReleaseLevelObjects() {
        for (GroupH5Level& level : _levels) {
            level.lastDataSet.reset();
            level.group = H5::Group();
        }
    }

    std::optional<H5::H5File> _file;
    std::vector<GroupH5Level> _levels;
};

class GroupWriterH5 final : public GroupWriter, public GroupH5Base {
public:
    GroupWriterH5(const H5::H5File& file, std::string path) : GroupH5Base(file), _path(std::move(path)) {}

    // Destroying an open writer still runs Close, but its errors can then just be logged; an
    // explicit Close is the way for a caller to learn of them.
    ~GroupWriterH5() override {
        if (!_file) return;
        ErrorLog error(LogChannel::Error);
        Close(error);
    }

    // Deflate accepts levels 0 to 9. Here 0 also switches chunking and shuffling off, and a change
    // affects datasets written later, not earlier ones.
    void SetCompressionLevel(int32_t level) override { _compressionLevel = std::clamp(level, 0, 9); }

    GroupScopeGuard<GroupWriter> EnterGroup(std::string_view name, Error& error) override {
        // The guard returned on failure is empty, and nothing was pushed for it to pop.
        if (!error.IsOK() || !CheckOpen(error) || !CheckLinkName(name, error)) return {};
        return Guarded(error, [&] {
            const std::string text(name);
            // Pushed even when the creation failed, so that the guard pops exactly what was pushed.
            H5::Group group = hdf5::CreateGroupHDF5(CurrentLocation(), text.c_str(), error);
            PushLevel(group);
            return GroupScopeGuard<GroupWriter>(this);
        });
    }

    void WriteDataSet(std::string_view name, Span<const double> data, Span<const uint64_t> dims,
                      Error& error) override {
        WriteNumbers(name, H5::PredType::NATIVE_DOUBLE, data, dims, error);
    }
    void WriteDataSet(std::string_view name, Span<const float> data, Span<const uint64_t> dims,
                      Error& error) override {
        WriteNumbers(name, H5::PredType::NATIVE_FLOAT, data, dims, error);
    }
    void WriteDataSet(std::string_view name, Span<const int32_t> data, Span<const uint64_t> dims,
                      Error& error) override {
        WriteNumbers(name, H5::PredType::NATIVE_INT32, data, dims, error);
    }
    void WriteDataSet(std::string_view name, Span<const uint8_t> data, Span<const uint64_t> dims,
                      Error& error) override {
        WriteNumbers(name, H5::PredType::NATIVE_UINT8, data, dims, error);
    }

    // Stores strings at one fixed width, the longest plus a terminating zero. {"a", "bcd"} gives
    // width 4 and 8 bytes: a followed by three zeros, then bcd followed by one.
    void WriteDataSet(std::string_view name, Span<const std::string> data, Span<const uint64_t> dims,
                      Error& error) override {
        if (dims.empty()) VOKRA_SET_ERROR(error, "Invalid dims.");
        if (!error.IsOK()) return;
        size_t width = 1;
        for (const std::string& text : data) width = std::max(width, text.size() + 1);
        uint64_t bytes = 0;
        if (__builtin_mul_overflow(static_cast<uint64_t>(data.size), static_cast<uint64_t>(width), &bytes)) {
            VOKRA_SET_ERROR(error, "Total data size does not match the given dimensions.");
            return;
        }
        // The zero fill supplies padding and terminators, as the copy below moves just the
        // characters.
        std::vector<char> buffer(bytes, '\0');
        for (uint64_t i = 0; i < data.size; ++i) std::memcpy(buffer.data() + i * width, data[i].data(), data[i].size());
        Guarded(error, [&] {
            const H5::StrType type(H5::PredType::C_S1, width);
            WriteBytes(name, type, buffer.data(), bytes, dims, error);
        });
    }

    // The type is as wide as the value, with no terminator added. HDF5 has no string type of size
    // zero, so an empty value is stored as a single zero byte and reads back with length 1.
    void WriteAttribute(std::string_view name, Span<const char> value, Error& error) override {
        if (!error.IsOK() || !CheckOpen(error) || !CheckAttributeName(name, error)) return;
        Guarded(error, [&] {
            const char kEmpty = '\0';
            const H5::StrType type(H5::PredType::C_S1, std::max<size_t>(value.size, 1));
            const H5::DataSpace space(H5S_SCALAR);
            H5::Attribute attribute = AttributeTarget().createAttribute(std::string(name), type, space);
            attribute.write(type, value.empty() ? &kEmpty : value.data);
        });
    }

    void WriteAttribute(std::string_view name, Span<const int32_t> values, Error& error) override {
        WriteNumberAttribute(name, H5::PredType::NATIVE_INT32, values, error);
    }
    void WriteAttribute(std::string_view name, Span<const uint64_t> values, Error& error) override {
        WriteNumberAttribute(name, H5::PredType::NATIVE_UINT64, values, error);
    }
    void WriteAttribute(std::string_view name, Span<const float> values, Error& error) override {
        WriteNumberAttribute(name, H5::PredType::NATIVE_FLOAT, values, error);
    }
    void WriteAttribute(std::string_view name, Span<const double> values, Error& error) override {
        WriteNumberAttribute(name, H5::PredType::NATIVE_DOUBLE, values, error);
    }

    void ExitGroup(Error& error) override { GroupH5Base::ExitGroup(error); }

    // Does nothing when already closed. Once WriteFileHDF5 returns, the file is dropped even if it
    // reported an error, so a second call is not a retry; the levels remain for guards that are
    // still alive.
    void Close(Error& error) override {
        LibraryLock lock(LibraryMutex());
        if (!_file) return;
        // The groups and datasets are released first, so closing the file really finishes it.
        ReleaseLevelObjects();
        hdf5::WriteFileHDF5(*_file, _path, error);
        _file.reset();
    }

private:
    // Needed before the file is dereferenced: after Close the optional is empty, while guards and
    // callers may still hold the writer.
    bool CheckOpen(Error& error) {
        if (!_file) VOKRA_SET_ERROR(error, "The HDF5 file is already closed.");
        return error.IsOK();
    }

    template <typename T>
    void WriteNumbers(std::string_view name, const H5::PredType& type, Span<const T> data, Span<const uint64_t> dims,
                      Error& error) {
        if (dims.empty()) VOKRA_SET_ERROR(error, "Invalid dims.");
        if (!error.IsOK()) return;
        // Taken before WriteBytes because that method asks the library for the type's size before
        // it reaches Guarded.
        LibraryLock lock(LibraryMutex());
        WriteBytes(name, type, data.data, data.size * sizeof(T), dims, error);
    }

    // Common path for numbers and strings. The byte count must match the dims exactly: dims {2, 3}
    // of float need 6 * 4 = 24 bytes. The multiplication is checked for overflow, so huge dims
    // cannot wrap around to a matching size.
    void WriteBytes(std::string_view name, const H5::DataType& type, const void* data, uint64_t bytes,
                    Span<const uint64_t> dims, Error& error) {
        if (!CheckOpen(error) || !CheckLinkName(name, error)) return;
        uint64_t count = 0;
        uint64_t expected = 0;
        if (!detail::CountElements(dims, type.getSize(), count) ||
            __builtin_mul_overflow(count, static_cast<uint64_t>(type.getSize()), &expected) || expected != bytes) {
            VOKRA_SET_ERROR(error, "Total data size does not match the given dimensions.");
            return;
        }
        Guarded(error, [&] {
            const std::vector<hsize_t> extent = ToExtent(dims);
            // Current and maximum extent are the same, so the dataset has a fixed size.
            const H5::DataSpace space(static_cast<int>(extent.size()), extent.data(), extent.data());
            H5::DSetCreatPropList properties;
            // HDF5 filters need a chunked layout. An empty dataset has nothing to compress and
            // keeps the default layout.
            if (_compressionLevel > 0 && count != 0) {
                const DynamicArray<hsize_t> chunk = hdf5::ChunkDimsFor(dims, type.getSize());
                properties.setChunk(static_cast<int>(chunk.size()), chunk.data());
                // Filters run in the order they are added: shuffle first groups bytes of equal
                // significance, which gives deflate longer runs to work on.
                properties.setShuffle();
                properties.setDeflate(_compressionLevel);
            }
            H5::DataSet dataSet = CurrentLocation().createDataSet(std::string(name), type, space, properties);
            if (count != 0) dataSet.write(data, type);
            // Set last, after creation and writing went through, so attributes are not directed to
            // a dataset that failed.
            SetLastDataSet(dataSet);
        });
    }

    // One value becomes a scalar attribute, other counts a one-dimensional one; zero values create
    // the attribute with length 0 and write nothing.
    template <typename T>
    void WriteNumberAttribute(std::string_view name, const H5::PredType& type, Span<const T> values, Error& error) {
        if (!error.IsOK() || !CheckOpen(error) || !CheckAttributeName(name, error)) return;
        Guarded(error, [&] {
            const hsize_t length = values.size;
            const H5::DataSpace space = values.size == 1 ? H5::DataSpace(H5S_SCALAR) : H5::DataSpace(1, &length);
            H5::Attribute attribute = AttributeTarget().createAttribute(std::string(name), type, space);
            if (!values.empty()) attribute.write(type, values.data);
        });
    }

    std::string _path;
    int32_t _compressionLevel = 6;
};

// Collects the names of hard links to objects of one kind, for H5Literate.
struct LinkNameCollector {
    DynamicArray<std::string>* names;
    H5O_type_t kind;
    const FileCheck* check;
};

// Callback for H5Literate: 0 goes on, a negative value stops with failure. Links of another kind
// are skipped, but a damaged object ends the whole listing, so a caller does not get a list with a
// name quietly missing.
herr_t CollectLinkName(hid_t group, const char* name, const H5L_info_t* link, void* data) {
    auto* collector = static_cast<LinkNameCollector*>(data);
    if (link->type != H5L_TYPE_HARD) return 0;
    if (collector->check != nullptr && !collector->check->HeaderIntact(link->u.address)) return -1;
    H5O_info_t object{};
    if (H5Oget_info_by_name2(group, name, &object, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return -1;
    if (object.type != collector->kind) return 0;
    // An exception must not pass through the C library's frames, so running out of memory becomes
    // a failure code.
    try {
        collector->names->emplace_back(name);
    } catch (...) {
        return -1;
    }
    return 0;
}

herr_t CollectAttributeName(hid_t, const char* name, const H5A_info_t*, void* data) {
    try {
        static_cast<DynamicArray<std::string>*>(data)->emplace_back(name);
    } catch (...) {
        return -1;
    }
    return 0;
}

// The group identifier whose creation properties describe the location: the file itself has
// none, so its root group is opened for the purpose.
H5::Group GroupOf(const H5::Group& location) {
    if (H5Iget_type(location.getId()) != H5I_FILE) return location;
    return hdf5::Adopt<H5::Group>(Check(H5Gopen2(location.getId(), "/", H5P_DEFAULT), "H5Gopen2"));
}

unsigned LinkOrderFlags(const H5::Group& group) {
    const hid_t properties = Check(H5Gget_create_plist(group.getId()), "H5Gget_create_plist");
    unsigned flags = 0;
    const herr_t status = H5Pget_link_creation_order(properties, &flags);
    // Closed before the status is tested, so a check that throws does not leave the property list
    // open.
    H5Pclose(properties);
    Check(status, "H5Pget_link_creation_order");
    return flags;
}

// Answers false when the properties cannot be read, which sends the caller to listing by name. The
// property list is closed by hand because the C calls return raw identifiers.
bool TracksAttributeOrder(H5::H5Object& object) {
    const bool isDataSet = H5Iget_type(object.getId()) == H5I_DATASET;
    hid_t properties = -1;
    if (isDataSet) {
        properties = H5Dget_create_plist(object.getId());
    } else {
        // An attribute target that is not a dataset is a group or the file, and H5File derives
        // from Group, so the cast holds.
        const H5::Group group = GroupOf(static_cast<H5::Group&>(object));
        properties = H5Gget_create_plist(group.getId());
    }
    unsigned flags = 0;
    const bool known = properties >= 0 && H5Pget_attr_creation_order(properties, &flags) >= 0;
    if (properties >= 0) H5Pclose(properties);
    return known && (flags & H5P_CRT_ORDER_TRACKED) != 0;
}

class GroupReaderH5 final : public GroupReader, public GroupH5Base {
public:
    // The file bytes arrive twice: as the view inside check and, when read from a path, as the
    // array that owns them. Moving the array must leave its buffer where it is, since both the
    // view and the library point into it.
    GroupReaderH5(const H5::H5File& file, Allocator* allocator, FileCheck check, DynamicArray<char> bytes)
        : GroupH5Base(file),
          _allocator(allocator),
          _check(std::move(check)),
          _bytes(std::move(bytes)),
          _storage(_check.bytes.Size()) {}

    // The library reads the file's bytes in place until the file is closed: closed here, before
    // the bytes go.
    ~GroupReaderH5() override {
        // The base destructor would come too late: the members of this class, the bytes among
        // them, are gone before it runs.
        LibraryLock lock(LibraryMutex());
        ReleaseFile();
    }

    // A damaged object counts as present, whatever it is: the caller's next step on it then fails
    // with the reason, where an absent one would let a model lose a part without a word.
    bool HasGroup(std::string_view name) override { return IsOr(FindTarget(name), LinkTarget::Group); }
    bool HasDataSet(std::string_view name) override { return IsOr(FindTarget(name), LinkTarget::DataSet); }

    // A negative answer from H5Aexists, meaning an error, also counts as absent. The lock is taken
    // here as there is no Guarded around the call.
    bool HasAttribute(std::string_view name) override {
        if (name.empty() || name.find('\0') != std::string_view::npos) return false;
        LibraryLock lock(LibraryMutex());
        const std::string text(name);
        return H5Aexists(AttributeTarget().getId(), text.c_str()) > 0;
    }

    GroupScopeGuard<GroupReader> EnterGroup(std::string_view name, Error& error) override {
        return Guarded(error, [&] {
            // A missing link passes this check, and openGroup then throws, which Guarded records;
            // nothing has been pushed by then.
            if (!CheckHardLink(CurrentLocation(), name, &_check, error)) return GroupScopeGuard<GroupReader>();
            const H5::Group group = CurrentLocation().openGroup(std::string(name));
            PushLevel(group);
            return GroupScopeGuard<GroupReader>(this);
        });
    }

    DynamicArray<std::string> GetGroupNames(Error& error) override { return LinkNames(H5O_TYPE_GROUP, error); }
    DynamicArray<std::string> GetDataSetNames(Error& error) override { return LinkNames(H5O_TYPE_DATASET, error); }

    DynamicArray<std::string> GetAttributeNames(Error& error) override {
        DynamicArray<std::string> names(_allocator);
        Guarded(error, [&] {
            H5::H5Object& target = AttributeTarget();
            names.reserve(static_cast<size_t>(target.getNumAttrs()));
            // Iterating by creation order fails where the order is not tracked (the writer does not
            // track it for attributes); asking first keeps the library from reporting that failure.
            if (!TracksAttributeOrder(target) || !IterateAttributes(target, H5_INDEX_CRT_ORDER, names)) {
                // The list is cleared before the fallback to name order, since an iteration that
                // fails halfway may already have added entries.
                names.clear();
                if (!IterateAttributes(target, H5_INDEX_NAME, names)) throw H5::Exception("H5Aiterate2", "H5Aiterate2 failed");
            }
        });
        if (!error.IsOK()) names.clear();
        return names;
    }

    // Opens the dataset to read its shape but does not make it the attribute target. A scalar
    // dataset has rank 0 and gives an empty list without an error.
    DynamicArray<uint64_t> GetDataSetDims(std::string_view name, Error& error) override {
        DynamicArray<uint64_t> dims(_allocator);
        Guarded(error, [&] {
            std::optional<H5::DataSet> dataSet = OpenDataSet(name, error);
            if (!dataSet) return;
            const H5::DataSpace space = dataSet->getSpace();
            const int rank = space.getSimpleExtentNdims();
            dims.resize(static_cast<size_t>(rank));
            std::vector<hsize_t> extent(static_cast<size_t>(rank));
            space.getSimpleExtentDims(extent.data());
            std::copy(extent.begin(), extent.end(), dims.begin());
        });
        if (!error.IsOK()) dims.clear();
        return dims;
    }

    void ReadDataSet(std::string_view name, Span<double> out, Error& error) override {
        ReadNumbers(name, H5::PredType::NATIVE_DOUBLE, out, error);
    }
    void ReadDataSet(std::string_view name, Span<float> out, Error& error) override {
        ReadNumbers(name, H5::PredType::NATIVE_FLOAT, out, error);
    }
    void ReadDataSet(std::string_view name, Span<int32_t> out, Error& error) override {
        ReadNumbers(name, H5::PredType::NATIVE_INT32, out, error);
    }
    void ReadDataSet(std::string_view name, Span<uint8_t> out, Error& error) override {
        ReadNumbers(name, H5::PredType::NATIVE_UINT8, out, error);
    }

    // Expects one element in out per stored string, reads them all into one buffer and cuts it up
    // by the fixed width. The element count and the storage are checked before that buffer is
    // allocated.
    void ReadDataSet(std::string_view name, Span<std::string> out, Error& error) override {
        Guarded(error, [&] {
            std::optional<H5::DataSet> dataSet = OpenDataSet(name, error);
            if (!dataSet || !CheckElementCount(*dataSet, out.size, error)) return;
            const H5::DataType type = dataSet->getDataType();
            if (!CheckStorage(*dataSet, type.getSize(), error)) return;
            if (type.isVariableStr()) {
                VOKRA_SET_ERROR(error, "Variable-length string datasets are not supported.");
                return;
            }
            const size_t width = type.getSize();
            uint64_t bytes = 0;
            if (__builtin_mul_overflow(out.size, static_cast<uint64_t>(width), &bytes)) {
                VOKRA_SET_ERROR(error, "Dataset is too large");
                return;
            }
            DynamicArray<char> buffer(_allocator);
            // bad_alloc is not a library exception, so Guarded would let it through; here it
            // becomes an ordinary error.
            try {
                buffer.resize(bytes);
            } catch (const std::bad_alloc&) {
                VOKRA_SET_ERROR(error, "Not enough memory to read dataset");
                return;
            }
            if (bytes != 0) _storage.Read(*dataSet, type, buffer.data(), error);
            if (!error.IsOK()) return;
            for (uint64_t i = 0; i < out.size; ++i) {
                const char* element = buffer.data() + i * width;
                // A string that fills its whole width has no terminator, so the search stops at
                // width: in width 4, "a" padded with zeros gives length 1 and "abcd" gives 4.
                out[i].assign(element, strnlen(element, width));
            }
            SetLastDataSet(*dataSet);
        });
    }

    // Requires the exact stored width, which GetStringAttributeLength returns. The bytes are
    // copied as stored, so padding is included and no terminator is added.
    void ReadAttribute(std::string_view name, Span<char> out, Error& error) override {
        Guarded(error, [&] {
            std::optional<H5::Attribute> attribute = OpenAttribute(name, error);
            if (!attribute) return;
            const H5::DataType type = attribute->getDataType();
            if (type.getClass() != H5T_STRING) {
                VOKRA_SET_ERROR(error, "Attribute is not a string type.");
            } else if (type.isVariableStr()) {
                VOKRA_SET_ERROR(error, "Variable-length string attributes are not supported.");
            } else if (type.getSize() != out.size) {
                VOKRA_SET_ERROR(error, "Span size does not match string attribute size.");
            } else if (PointCount(*attribute) != 1) {
                // The caller's span holds one string; an array of them would overrun it.
                VOKRA_SET_ERROR(error, "Span size does not match string attribute size.");
            } else {
                attribute->read(type, out.data);
            }
        });
    }

    void ReadAttribute(std::string_view name, Span<int32_t> out, Error& error) override {
        ReadNumberAttribute(name, H5::PredType::NATIVE_INT32, out, error);
    }
    void ReadAttribute(std::string_view name, Span<uint64_t> out, Error& error) override {
        ReadNumberAttribute(name, H5::PredType::NATIVE_UINT64, out, error);
    }
    void ReadAttribute(std::string_view name, Span<float> out, Error& error) override {
        ReadNumberAttribute(name, H5::PredType::NATIVE_FLOAT, out, error);
    }
    void ReadAttribute(std::string_view name, Span<double> out, Error& error) override {
        ReadNumberAttribute(name, H5::PredType::NATIVE_DOUBLE, out, error);
    }

    Allocator* GetAllocator() override { return _allocator; }

    // Counts elements, not bytes: 1 for a scalar, the length for a one-dimensional attribute. Zero
    // is returned both for an empty attribute and on failure, so the error tells them apart.
    uint64_t GetAttributeElementCount(std::string_view name, Error& error) override {
        return Guarded(error, [&] {
            std::optional<H5::Attribute> attribute = OpenAttribute(name, error);
            return attribute ? PointCount(*attribute) : uint64_t{0};
        });
    }

    // Gives the fixed width of the stored type, not the length up to the first zero byte; an
    // attribute written from an empty value therefore reports 1.
    uint64_t GetStringAttributeLength(std::string_view name, Error& error) override {
        return Guarded(error, [&] {
            std::optional<H5::Attribute> attribute = OpenAttribute(name, error);
            if (!attribute) return uint64_t{0};
            const H5::DataType type = attribute->getDataType();
            if (type.getClass() != H5T_STRING) {
                VOKRA_SET_ERROR(error, "Attribute is not a string type.");
                return uint64_t{0};
            }
            return static_cast<uint64_t>(type.getSize());
        });
    }

    void ExitGroup(Error& error) override { GroupH5Base::ExitGroup(error); }

    // Lets a caller have the storage checked before allocating room for the elements. The address
    // remembered by CheckStorage then spares the read that follows a second check.
    void CheckDataSetStorage(std::string_view name, uint64_t elementBytes, Error& error) override {
        Guarded(error, [&] {
            const std::optional<H5::DataSet> dataSet = OpenDataSet(name, error);
            if (dataSet) CheckStorage(*dataSet, elementBytes, error);
        });
    }

private:
    // The ReadDataSet template checks a dataset before it allocates and then reads it: the second
    // check of the same dataset, which would count it against the budget again, is skipped.
    bool CheckStorage(const H5::DataSet& dataSet, uint64_t elementBytes, Error& error) {
        H5O_info_t info{};
        Check(H5Oget_info2(dataSet.getId(), &info, H5O_INFO_BASIC), "H5Oget_info2");
        // The header address identifies the dataset in the file. Just the latest one is kept, so
        // checking A, B and A again runs the full check three times.
        if (_storageChecked == info.addr) return true;
        if (!_storage.Check(dataSet, elementBytes, error)) return false;
        _storageChecked = info.addr;
        return true;
    }

    static bool IsOr(LinkTarget target, LinkTarget kind) { return target == kind || target == LinkTarget::Damaged; }

    // Takes the lock itself, because the Has methods call it outside Guarded.
    LinkTarget FindTarget(std::string_view name) {
        LibraryLock lock(LibraryMutex());
        return FindLinkTarget(CurrentLocation(), name, &_check);
    }

    // The link and header are checked before the dataset is opened, and its storage kind before it
    // is handed out. Library failures are thrown, so callers run this inside Guarded.
    std::optional<H5::DataSet> OpenDataSet(std::string_view name, Error& error) {
        if (!CheckHardLink(CurrentLocation(), name, &_check, error)) return std::nullopt;
        H5::DataSet dataSet = CurrentLocation().openDataSet(std::string(name));
        if (!CheckLocalStorage(dataSet, error)) return std::nullopt;
        return dataSet;
    }

    std::optional<H5::Attribute> OpenAttribute(std::string_view name, Error& error) {
        if (!CheckAttributeName(name, error)) return std::nullopt;
        return AttributeTarget().openAttribute(std::string(name));
    }

    // Product of the dimensions: 6 for a 2 by 3 space, 1 for a scalar.
    static uint64_t PointCount(const H5::Attribute& attribute) {
        return static_cast<uint64_t>(attribute.getSpace().getSimpleExtentNpoints());
    }

    // Compares totals and ignores the shape, so a span of 6 fits a 2 by 3 dataset as well as a
    // flat one of 6.
    static bool CheckElementCount(const H5::DataSet& dataSet, uint64_t expected, Error& error) {
        if (static_cast<uint64_t>(dataSet.getSpace().getSimpleExtentNpoints()) != expected) {
            VOKRA_SET_ERROR(error, "Span size does not match dataset size.");
        }
        return error.IsOK();
    }

    // The link, element count and storage checks all pass before data moves. An empty dataset is
    // not read, yet it still becomes the attribute target.
    template <typename T>
    void ReadNumbers(std::string_view name, const H5::PredType& type, Span<T> out, Error& error) {
        Guarded(error, [&] {
            std::optional<H5::DataSet> dataSet = OpenDataSet(name, error);
            if (!dataSet || !CheckElementCount(*dataSet, out.size, error)) return;
            if (!CheckStorage(*dataSet, sizeof(T), error)) return;
            if (!out.empty()) _storage.Read(*dataSet, type, out.data, error);
            if (error.IsOK()) SetLastDataSet(*dataSet);
        });
    }

    template <typename T>
    void ReadNumberAttribute(std::string_view name, const H5::PredType& type, Span<T> out, Error& error) {
        Guarded(error, [&] {
            std::optional<H5::Attribute> attribute = OpenAttribute(name, error);
            if (!attribute) return;
            if (PointCount(*attribute) != out.size) {
                VOKRA_SET_ERROR(error, "Span size does not match attribute size.");
                return;
            }
            if (!out.empty()) attribute->read(type, out.data);
        });
    }

    DynamicArray<std::string> LinkNames(H5O_type_t kind, Error& error) {
        DynamicArray<std::string> names(_allocator);
        Guarded(error, [&] {
            const H5::Group group = GroupOf(CurrentLocation());
            // Counts links of every kind, so it is an upper bound for the names collected.
            names.reserve(static_cast<size_t>(group.getNumObjs()));
            const unsigned flags = LinkOrderFlags(group);
            // Creation order can be asked for just where the group tracks it; elsewhere the names
            // come in name order.
            const H5_index_t index = (flags & H5P_CRT_ORDER_TRACKED) != 0 ? H5_INDEX_CRT_ORDER : H5_INDEX_NAME;
            LinkNameCollector collector{&names, kind, &_check};
            hsize_t position = 0;
            Check(H5Literate(group.getId(), index, H5_ITER_INC, &position, CollectLinkName, &collector), "H5Literate");
        });
        if (!error.IsOK()) names.clear();
        return names;
    }

    // Starts from position zero on each call, which lets the fallback list by name from the
    // beginning.
    static bool IterateAttributes(H5::H5Object& target, H5_index_t index, DynamicArray<std::string>& names) {
        hsize_t position = 0;
        return H5Aiterate2(target.getId(), index, H5_ITER_INC, &position, CollectAttributeName, &names) >= 0;
    }

    Allocator* _allocator;
    // Must stay declared before _storage, whose initializer reads its size: members are
    // initialized in declaration order.
    FileCheck _check;
    DynamicArray<char> _bytes;  // the file read from a path; empty when the caller holds the bytes
    hdf5::DataSetStorage _storage;
    // Header address of the dataset checked last; empty until a first check passes.
    std::optional<haddr_t> _storageChecked;
};

Allocator* OrDefault(Allocator* allocator) { return allocator != nullptr ? allocator : GetDefaultAllocator(); }

}  // namespace

std::unique_ptr<GroupWriter> CreateGroupWriterHDF5(std::string_view path, Error& error) {
    if (!error.IsOK()) return nullptr;
    // Declared before the file handle, so the local handle is released while the mutex is still
    // held.
    LibraryLock lock(LibraryMutex());
    const H5::H5File file = hdf5::CreateMemoryFileHDF5(path, error);
    if (!error.IsOK()) return nullptr;
    return std::make_unique<GroupWriterH5>(file, std::string(path));
}

// The library reads the superblock and the root group's object header when it opens a file:
// they are checked first. The library is then given the very bytes that were checked.
std::unique_ptr<GroupReader> ReaderOfCheckedBytes(Span<const char> bytes, DynamicArray<char> owned, Error& error,
                                                  Allocator* allocator) {
    FileCheck check{hdf5::FileBytes(bytes), {}};
    check.structure = hdf5::CheckFileStructure(check.bytes, error);
    if (!error.IsOK()) return nullptr;
    LibraryLock lock(LibraryMutex());
    const H5::H5File file = hdf5::OpenFileImageHDF5(bytes, error);
    if (!error.IsOK()) return nullptr;
    return std::make_unique<GroupReaderH5>(file, OrDefault(allocator), std::move(check), std::move(owned));
}

std::unique_ptr<GroupReader> CreateGroupReaderHDF5(std::string_view path, Error& error, Allocator* allocator) {
    if (!error.IsOK()) return nullptr;
    if (path.empty()) VOKRA_SET_ERROR(error, "Invalid file path");
    // Read once: a file replaced or rewritten while it is read cannot show the checks one thing
    // and the library another.
    DynamicArray<char> bytes = ReadFileBytes(std::filesystem::path(std::string(path)), error);
    if (!error.IsOK()) return nullptr;
    // The view is taken before the array is moved, because a moved-from array can no longer be
    // relied on for the pointer.
    const Span<const char> view(bytes.data(), bytes.size());
    return ReaderOfCheckedBytes(view, std::move(bytes), error, allocator);
}

// The bytes stay the caller's: the owned array is empty, so the caller must keep them alive and
// unchanged until the reader is destroyed.
std::unique_ptr<GroupReader> CreateGroupReaderFromBytesHDF5(Span<const char> bytes, Error& error,
                                                            Allocator* allocator) {
    if (!error.IsOK()) return nullptr;
    return ReaderOfCheckedBytes(bytes, DynamicArray<char>(), error, allocator);
}

}  // namespace vokra
