// The source of the object library that makes the product libraries' precompiled header
// (cmake/VokraPrecompiled.cmake); the header is all it is for.
