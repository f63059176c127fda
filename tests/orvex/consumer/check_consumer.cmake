# Builds and runs the consumer project beside this script against orvex, one way per MODE:
#   install       orvex configured on its own (cmake -S orvex) and installed into a scratch prefix;
#                 the consumer finds it with find_package
#   component     the install component "orvex" of the virelle build folder VIRELLE_BUILD_DIR, into a
#                 scratch prefix (nothing of the build is compiled for it); find_package again
#   subdirectory  the consumer takes orvex's source folder with add_subdirectory
# An install must hold orvex's headers and package files only.
#
# cmake -DMODE=... -DORVEX_SOURCE_DIR=... -DCONSUMER_SOURCE_DIR=... -DWORK_DIR=... -DVIRELLE_BUILD_DIR=...
#       -DGENERATOR=... -DCXX_COMPILER=... -P check_consumer.cmake
cmake_minimum_required(VERSION 3.21)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "Failed (${result}): ${command}\n${output}\n${errors}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

# Every file of the prefix must be one of orvex's headers or its package files, and every header
# must be there.
function(check_install prefix)
  file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
  file(GLOB_RECURSE headers RELATIVE ${ORVEX_SOURCE_DIR}/include ${ORVEX_SOURCE_DIR}/include/*.hpp)
  set(expected ${headers})
  list(APPEND expected share/cmake/orvex/orvexConfig.cmake share/cmake/orvex/orvexConfigVersion.cmake
    share/cmake/orvex/orvexTargets.cmake)
  list(TRANSFORM expected REPLACE "^orvex/" "include/orvex/")
  list(SORT installed)
  list(SORT expected)
  if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "The install holds\n  ${installed}\ninstead of\n  ${expected}")
  endif()
endfunction()

foreach(variable MODE ORVEX_SOURCE_DIR CONSUMER_SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_consumer.cmake: ${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(common -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release)
if(MODE STREQUAL "install")
  run(${CMAKE_COMMAND} -S ${ORVEX_SOURCE_DIR} -B ${WORK_DIR}/orvex-build ${common} -DCMAKE_INSTALL_PREFIX=${prefix})
  run(${CMAKE_COMMAND} --install ${WORK_DIR}/orvex-build)
  check_install(${prefix})
  set(consumer_options -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
elseif(MODE STREQUAL "component")
  run(${CMAKE_COMMAND} --install ${VIRELLE_BUILD_DIR} --component orvex --prefix ${prefix})
  check_install(${prefix})
  set(consumer_options -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
elseif(MODE STREQUAL "subdirectory")
  set(consumer_options -DORVEX_SOURCE_DIR=${ORVEX_SOURCE_DIR})
else()
  message(FATAL_ERROR "check_consumer.cmake: unknown MODE \"${MODE}\" (install, component, subdirectory)")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${WORK_DIR}/consumer-build ${common} ${consumer_options})
if(NOT MODE STREQUAL "subdirectory")
  # The package found must be the one just installed.
  file(STRINGS ${WORK_DIR}/consumer-build/CMakeCache.txt found REGEX "^orvex_DIR:")
  if(NOT found STREQUAL "orvex_DIR:PATH=${prefix}/share/cmake/orvex")
    message(FATAL_ERROR "find_package(orvex) found \"${found}\", not the install in ${prefix}")
  endif()
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
file(MAKE_DIRECTORY ${WORK_DIR}/run)
run(${WORK_DIR}/consumer-build/orvex_consumer ${WORK_DIR}/run)
if(NOT run_output STREQUAL "orvex consumer: ok\n")
  message(FATAL_ERROR "The consumer printed \"${run_output}\"")
endif()
message(STATUS "orvex consumer built and ran (${MODE})")
