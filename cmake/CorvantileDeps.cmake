# Outside libraries, found once for every target. Each is wrapped by an
# adapter module of ours; only that module's .cpp includes its headers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(EXPAT REQUIRED)
find_package(TBB REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(POLYCLIPPING REQUIRED IMPORTED_TARGET polyclipping)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

# OpenCASCADE: Debian ships CMake config files under /usr/lib/cmake/opencascade.
find_package(OpenCASCADE REQUIRED CONFIG)
add_library(corvantile_occt INTERFACE)
target_include_directories(corvantile_occt SYSTEM INTERFACE ${OpenCASCADE_INCLUDE_DIR})
target_link_libraries(corvantile_occt INTERFACE
  TKSTEP TKSTEPBase TKSTEPAttr TKSTEP209 TKXSBase TKXDESTEP TKLCAF TKCAF TKXCAF
  TKBRep TKTopAlgo TKPrim TKBO TKBool TKFillet TKOffset TKShHealing TKMesh
  TKGeomAlgo TKGeomBase TKG3d TKG2d TKMath TKernel)
# The toolkits a STEP read loads (the reader and the mesher with everything
# they need), most bound-to first. The toolkits bind every symbol at load
# time, and each binding is looked up through the loaded libraries in this
# order until one defines it; most bind to their own symbols. The order is
# by the bindings each toolkit takes at the start of a read (LD_DEBUG=bindings:
# TKSTEPBase 8.5 k, TKSTEP 6.9 k, ... TKG2d 1.2 k), which leaves fewer
# libraries passed over than users-before-used did.
set(CORVANTILE_OCCT_STEP_READ_TOOLKITS
  TKSTEPBase TKSTEP TKXSBase TKSTEPAttr TKGeomAlgo TKMath TKGeomBase TKTopAlgo
  TKernel TKShHealing TKG3d TKMesh TKBRep TKSTEP209 TKG2d)

if(CORVANTILE_TESTS)
  find_package(GTest REQUIRED)
  # Only the archive writer's test links libzip: it checks our bytes against it.
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
endif()
if(CORVANTILE_BENCH)
  find_package(benchmark REQUIRED)
endif()
