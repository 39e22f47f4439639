#include "vokra_core/hdf5/hdf5_utils.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "vokra_core/utils/file_utils.h"

namespace vokra::hdf5 {
namespace {

namespace fs = std::filesystem;

// The in-memory file grows by this much at a time; realloc of large blocks remaps pages, so a
// large step costs no copying.
constexpr size_t kMemoryFileIncrement = size_t{4} << 20;

// A property list identifier released on every path out of a scope.
class PropertyList {
public:
    explicit PropertyList(hid_t cls) : _id(H5Pcreate(cls)) {}
    PropertyList(const PropertyList&) = delete;
    PropertyList& operator=(const PropertyList&) = delete;
    ~PropertyList() {
        if (_id >= 0) H5Pclose(_id);
    }
    hid_t Get() const { return _id; }

private:
    hid_t _id;
};

thread_local int32_t tls_quietExceptions = 0;

constexpr unsigned kCreationOrderFlags = H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED;

// Link creation order is tracked and indexed together: tracked alone lets a group that grows past
// compact storage fail when its links are iterated by creation order.
bool MakeFileCreationList(PropertyList& list) {
    return list.Get() >= 0 && H5Pset_link_creation_order(list.Get(), kCreationOrderFlags) >= 0;
}

bool PathExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::status(path, ignored));
}

bool IsRegularFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(fs::status(path, ignored));
}

bool CreateParentDirectories(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty() || PathExists(parent)) return true;
    std::error_code failed;
    fs::create_directories(parent, failed);
    // Someone else may have made it in the meantime, which is as good.
    return !failed || PathExists(parent);
}

H5::H5File CreateFileWith(const char* path, hid_t accessList, Error& error) {
    try {
        PropertyList creation(H5P_FILE_CREATE);
        if (!MakeFileCreationList(creation)) {
            VOKRA_SET_ERROR(error, "Failed to create HDF5 file");
            return {};
        }
        const hid_t id = H5Fcreate(path, H5F_ACC_TRUNC, creation.Get(), accessList);
        if (id < 0) {
            VOKRA_SET_ERROR(error, "Failed to create HDF5 file");
            return {};
        }
        return Adopt<H5::H5File>(id);
    } catch (const H5::Exception& exception) {
        ErrorFromException(exception, error);
        return {};
    }
}

// Bytes of the whole in-memory file as it stands after a flush.
DynamicArray<char> FileImage(const H5::H5File& file, Error& error) {
    DynamicArray<char> image;
    if (H5Fflush(file.getId(), H5F_SCOPE_GLOBAL) < 0) {
        VOKRA_SET_ERROR(error, "Failed to finish HDF5 file");
        return image;
    }
    const ssize_t size = H5Fget_file_image(file.getId(), nullptr, 0);
    if (size < 0) {
        VOKRA_SET_ERROR(error, "Failed to finish HDF5 file");
        return image;
    }
    try {
        image.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        VOKRA_SET_ERROR(error, "Not enough memory to finish HDF5 file");
        return image;
    }
    if (H5Fget_file_image(file.getId(), image.data(), image.size()) != size) {
        VOKRA_SET_ERROR(error, "Failed to finish HDF5 file");
        image.clear();
    }
    return image;
}

// The lite library's H5LTopen_file_image, asked to neither copy nor release the image, leaks its
// bookkeeping on every call in this version, so the same in-place opening is made here with the
// core driver's image callbacks. The image is the caller's: allocation hands out the caller's
// bytes, copying is a no-op, releasing does nothing. The record below is the callbacks' user
// data, counted by the property lists that hold it; the driver itself only calls the release
// callback once the lists are gone, which does not need it.
struct InPlaceImage {
    const char* data;
    size_t size;
    int32_t references;
};

void* ImageMalloc(size_t size, H5FD_file_image_op_t, void* userData) {
    const auto* image = static_cast<const InPlaceImage*>(userData);
    // The image is read-only: the library never asks for room of another size without writing.
    return size == image->size ? const_cast<char*>(image->data) : nullptr;
}

void* ImageMemcpy(void* destination, const void* source, size_t size, H5FD_file_image_op_t, void*) {
    if (destination != source) std::memmove(destination, source, size);
    return destination;
}

void* ImageRealloc(void*, size_t, H5FD_file_image_op_t, void*) { return nullptr; }

herr_t ImageFree(void*, H5FD_file_image_op_t, void*) { return 0; }

void* ImageUserDataCopy(void* userData) {
    ++static_cast<InPlaceImage*>(userData)->references;
    return userData;
}

herr_t ImageUserDataFree(void* userData) {
    auto* image = static_cast<InPlaceImage*>(userData);
    if (--image->references == 0) delete image;
    return 0;
}

hid_t OpenImageInPlace(Span<const char> bytes) {
    if (bytes.size == 0) return -1;
    PropertyList access(H5P_FILE_ACCESS);
    if (access.Get() < 0 || H5Pset_fapl_core(access.Get(), kMemoryFileIncrement, false) < 0) return -1;
    auto* image = new InPlaceImage{bytes.data, bytes.size, 0};
    H5FD_file_image_callbacks_t callbacks = {ImageMalloc,       ImageMemcpy,       ImageRealloc, ImageFree,
                                             ImageUserDataCopy, ImageUserDataFree, image};
    // The list takes its own count of the record; ours ends here, whatever happens.
    const bool set = H5Pset_file_image_callbacks(access.Get(), &callbacks) >= 0;
    if (!set) {
        delete image;
        return -1;
    }
    if (H5Pset_file_image(access.Get(), const_cast<char*>(bytes.data), bytes.size) < 0) return -1;
    static uint64_t s_imageCount = 0;
    const std::string name = Format("vokra_file_image_%llu", static_cast<unsigned long long>(++s_imageCount));
    return H5Fopen(name.c_str(), H5F_ACC_RDONLY, access.Get());
}

}  // namespace

std::recursive_mutex& GetGlobalMutex() {
    static std::recursive_mutex s_mutex;
    return s_mutex;
}

void ErrorFromException(const H5::Exception& exception, Error& error) {
    if (tls_quietExceptions == 0) VOKRA_LOG_ERROR("HDF5 EXCEPTION: %s", exception.getDetailMsg().c_str());
    VOKRA_SET_ERROR(error, "HDF5 EXCEPTION (see log for details)");
}

QuietExceptionsScope::QuietExceptionsScope() { ++tls_quietExceptions; }
QuietExceptionsScope::~QuietExceptionsScope() { --tls_quietExceptions; }

H5::H5File CreateFileHDF5(std::string_view path, Error& error) {
    if (path.empty()) VOKRA_SET_ERROR(error, "Invalid file path");
    if (!error.IsOK()) return {};
    const std::string pathText(path);
    if (!CreateParentDirectories(fs::path(pathText))) {
        VOKRA_SET_ERROR(error, "Failed to create output directory");
        return {};
    }
    std::lock_guard<std::recursive_mutex> lock(GetGlobalMutex());
    return CreateFileWith(pathText.c_str(), H5P_DEFAULT, error);
}

H5::H5File CreateMemoryFileHDF5(std::string_view path, Error& error) {
    if (path.empty()) VOKRA_SET_ERROR(error, "Invalid file path");
    if (!error.IsOK()) return {};
    if (!CreateParentDirectories(fs::path(std::string(path)))) {
        VOKRA_SET_ERROR(error, "Failed to create output directory");
        return {};
    }
    std::lock_guard<std::recursive_mutex> lock(GetGlobalMutex());
    PropertyList access(H5P_FILE_ACCESS);
    if (access.Get() < 0 || H5Pset_fapl_core(access.Get(), kMemoryFileIncrement, false) < 0) {
        VOKRA_SET_ERROR(error, "Failed to create HDF5 file");
        return {};
    }
    // The core driver wants a name, unique among the files open in the process.
    static uint64_t s_memoryFileCount = 0;
    const std::string name = Format("vokra_memory_file_%llu", static_cast<unsigned long long>(++s_memoryFileCount));
    return CreateFileWith(name.c_str(), access.Get(), error);
}

void WriteFileHDF5(H5::H5File& file, std::string_view path, Error& error) {
    std::lock_guard<std::recursive_mutex> lock(GetGlobalMutex());
    DynamicArray<char> image;
    if (error.IsOK() && path.empty()) VOKRA_SET_ERROR(error, "Invalid file path");
    if (error.IsOK()) image = FileImage(file, error);
    try {
        file.close();
    } catch (const H5::Exception& exception) {
        ErrorFromException(exception, error);
    }
    if (!error.IsOK()) return;
    const fs::path target{std::string(path)};
    if (!CreateParentDirectories(target)) {
        VOKRA_SET_ERROR(error, "Failed to create output directory");
        return;
    }
    WriteFile(target, Span<const char>(image.data(), image.size()), error);
}

H5::H5File OpenFileHDF5(std::string_view path, Error& error) {
    if (!error.IsOK()) return {};
    if (path.empty()) VOKRA_SET_ERROR(error, "Invalid file path");
    const std::string pathText(path);
    if (error.IsOK() && !PathExists(fs::path(pathText))) VOKRA_SET_ERROR(error, "File not found");
    // The library opens with a blocking open(): a FIFO without a writer would hold the caller
    // there for good. Like the core's file reading, only regular files are read.
    if (error.IsOK() && !IsRegularFile(fs::path(pathText))) VOKRA_SET_ERROR(error, "Failed to open file for reading");
    if (!error.IsOK()) return {};
    std::lock_guard<std::recursive_mutex> lock(GetGlobalMutex());
    try {
        return H5::H5File(pathText, H5F_ACC_RDONLY);
    } catch (const H5::Exception& exception) {
        ErrorFromException(exception, error);
        return {};
    }
}

H5::H5File OpenFileImageHDF5(Span<const char> bytes, Error& error) {
    if (!error.IsOK()) return {};
    std::lock_guard<std::recursive_mutex> lock(GetGlobalMutex());
    try {
        const hid_t id = OpenImageInPlace(bytes);
        if (id < 0) {
            VOKRA_SET_ERROR(error, "Not a valid HDF5 file");
            return {};
        }
        return Adopt<H5::H5File>(id);
    } catch (const H5::Exception& exception) {
        ErrorFromException(exception, error);
        return {};
    }
}

H5::Group CreateGroupHDF5(const H5::H5Location& parent, const char* name, Error& error) {
    if (!error.IsOK()) return {};
    std::lock_guard<std::recursive_mutex> lock(GetGlobalMutex());
    try {
        PropertyList creation(H5P_GROUP_CREATE);
        if (creation.Get() < 0 || H5Pset_link_creation_order(creation.Get(), kCreationOrderFlags) < 0) {
            VOKRA_SET_ERROR(error, "Failed to set group properties");
        }
        hid_t id = -1;
        if (error.IsOK()) {
            id = H5Gcreate2(parent.getId(), name, H5P_DEFAULT, creation.Get(), H5P_DEFAULT);
            if (id < 0) VOKRA_SET_ERROR(error, "Failed to create group");
        }
        if (!error.IsOK()) return {};
        return Adopt<H5::Group>(id);
    } catch (const H5::Exception& exception) {
        ErrorFromException(exception, error);
        return {};
    }
}

bool LooksLikeHDF5(Span<const char> bytes) {
    return bytes.size >= 5 && static_cast<unsigned char>(bytes[0]) == 0x89 && bytes[1] == 'H' && bytes[2] == 'D' &&
           bytes[3] == 'F';
}

bool IsPlainLinkName(std::string_view name) {
    return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

DynamicArray<hsize_t> ChunkDimsFor(Span<const uint64_t> dims, uint64_t elementSize) {
    DynamicArray<hsize_t> chunk;
    chunk.reserve(dims.size);
    for (uint64_t dim : dims) chunk.push_back(static_cast<hsize_t>(dim));
    // Bytes of one chunk as it stands; 128 bits, so no product of extents can wrap.
    unsigned __int128 bytes = elementSize;
    for (uint64_t dim : dims) bytes *= dim;
    for (size_t k = 0; k < chunk.size() && bytes > kMaxChunkBytes; ++k) {
        const unsigned __int128 slab = bytes / chunk[k];
        if (slab <= kMaxChunkBytes) {
            chunk[k] = static_cast<hsize_t>(kMaxChunkBytes / slab);
            bytes = slab * chunk[k];
        } else {
            chunk[k] = 1;
            bytes = slab;
        }
    }
    return chunk;
}

}  // namespace vokra::hdf5
