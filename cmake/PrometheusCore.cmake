# prometheus-cpp's core (its registry, metric types and text format) as the
# target prometheus-cpp::core.
#   KQ_PROMETHEUS_SOURCE_DIR empty: Debian's prometheus-cpp-dev, through its
#     CMake package (the Linux build).
#   KQ_PROMETHEUS_SOURCE_DIR set: the top folder of prometheus-cpp's source
#     (scripts/windows-sources.sh unpacks Debian's source package of the
#     Linux package's version there); the core's sources are compiled here
#     into a static library, for a cross build that cannot use the system's.
#     Only the core: the project serves HTTP itself and needs neither the pull
#     nor the push library (nor civetweb, zlib or curl behind them).
# Included once from the top CMakeLists.txt, before any user of the target; a
# find_package(prometheus-cpp CONFIG) after it finds the same target on both.
set(KQ_PROMETHEUS_SOURCE_DIR "" CACHE PATH
    "prometheus-cpp's source folder, its core compiled here (empty: the system's prometheus-cpp)")

if(NOT KQ_PROMETHEUS_SOURCE_DIR)
  find_package(prometheus-cpp CONFIG REQUIRED)
  return()
endif()

set(kq_prometheus_core ${KQ_PROMETHEUS_SOURCE_DIR}/core)
if(NOT EXISTS ${kq_prometheus_core}/include/prometheus/registry.h)
  message(FATAL_ERROR "KQ_PROMETHEUS_SOURCE_DIR (${KQ_PROMETHEUS_SOURCE_DIR}) holds no "
                      "prometheus-cpp source: core/include/prometheus/registry.h is missing")
endif()
# Every source of the core, as its own CMakeLists.txt lists them (a newer
# version with other files is picked up as it comes).
file(GLOB kq_prometheus_sources CONFIGURE_DEPENDS
     ${kq_prometheus_core}/src/*.cc ${kq_prometheus_core}/src/detail/*.cc)
# Another version unpacked there keeps the tarball's file times, older than
# the objects: the version stamp scripts/windows-sources.sh writes makes them
# compile again.
if(EXISTS ${KQ_PROMETHEUS_SOURCE_DIR}/.debian-version)
  set_source_files_properties(${kq_prometheus_sources} PROPERTIES
                              OBJECT_DEPENDS ${KQ_PROMETHEUS_SOURCE_DIR}/.debian-version)
endif()
add_library(kq_prometheus_core STATIC ${kq_prometheus_sources})
target_include_directories(kq_prometheus_core SYSTEM PUBLIC
  ${kq_prometheus_core}/include ${CMAKE_BINARY_DIR}/prometheus-core/include)
target_link_libraries(kq_prometheus_core PRIVATE Threads::Threads)
# The export header the core's headers include, as the package's own build
# makes it; a static library exports nothing, so its users see the static
# variant too.
include(GenerateExportHeader)
generate_export_header(kq_prometheus_core
  BASE_NAME prometheus-cpp-core
  EXPORT_FILE_NAME ${CMAKE_BINARY_DIR}/prometheus-core/include/prometheus/detail/core_export.h)
target_compile_definitions(kq_prometheus_core PUBLIC PROMETHEUS_CPP_CORE_STATIC_DEFINE)
# Another project's code: its warnings are not ours to fix.
target_compile_options(kq_prometheus_core PRIVATE -w)
add_library(prometheus-cpp::core ALIAS kq_prometheus_core)
# A find_package(prometheus-cpp CONFIG) after this one finds a package file
# that adds nothing: the target above is the package.
set(kq_prometheus_package ${CMAKE_BINARY_DIR}/prometheus-core/cmake)
file(WRITE ${kq_prometheus_package}/prometheus-cpp-config.cmake
     "# prometheus-cpp's core, compiled from ${KQ_PROMETHEUS_SOURCE_DIR} by the project\n")
set(prometheus-cpp_DIR ${kq_prometheus_package} CACHE PATH "prometheus-cpp's package file" FORCE)
