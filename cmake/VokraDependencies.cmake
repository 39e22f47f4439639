# Every library the product and its tests depend on, found once, here; the folders only link
# the imported targets. All come from Debian 12 packages (scripts/install_deps.sh). The
# benchmarks' own peers (the libraries they are measured against) are found in bench/.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# The HDF5 group reader and writer; zlib undoes deflated chunks before the library reads them.
find_package(HDF5 REQUIRED COMPONENTS C CXX HL)
find_package(ZLIB REQUIRED)

# Model and mesh files.
find_package(tinyobjloader REQUIRED)
find_package(tinyxml2 REQUIRED)
find_package(TinyGLTF REQUIRED)
find_package(draco REQUIRED)
find_package(meshoptimizer REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)

# The renderer and the debugger's window.
find_package(filament 1.9 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(glfw3 3.3 REQUIRED)
find_package(X11 REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)

if(VOKRA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # Debian's interpreter, which python3-h5py installs into, whatever else is first on the PATH:
  # the HDF5 fixtures and the include check run on it.
  find_program(VOKRA_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
endif()
# Independent answers for the geometry, model and contact tests and their benchmarks.
if(VOKRA_BUILD_TESTS OR VOKRA_BUILD_BENCHMARKS)
  find_package(Eigen3 3.4 REQUIRED NO_MODULE)
endif()
