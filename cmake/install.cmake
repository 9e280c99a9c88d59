# What `cmake --install` puts in place and what the Debian packages carry:
#   runtime: the programs, an example zvlaunch.ini beside zvlaunch, the door's
#            directory with a first wall file, and the kit's shared library;
#   dev:     the door kit for door authors: headers, the static library, the shared
#            library's link name, a CMake package and a pkg-config file, and the
#            example door's sources.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZV_VERSION 1.0.0)
set(ZV_SOVERSION 1)
# The sanitizer and fuzz trees are for tests only: no shared library there.
if(ZV_SANITIZE OR ZV_FUZZ)
  set(ZV_SHARED_KIT_DEFAULT OFF)
else()
  set(ZV_SHARED_KIT_DEFAULT ON)
endif()
option(ZV_SHARED_KIT "Also build the door kit as a shared library" ${ZV_SHARED_KIT_DEFAULT})

# ---- The door kit as one library -----------------------------------------------------
# The kit's layer libraries make one archive for door authors, so a door links one
# library; the shared library is made of the same objects. The layers are found by
# following the kit's links down, so a layer added later is carried too.
function(zv_layers_below target out)
  set(found ${${out}})
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link ${links})
    if(TARGET ${link} AND NOT link IN_LIST found)
      get_target_property(type ${link} TYPE)
      get_target_property(imported ${link} IMPORTED)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
        list(APPEND found ${link})
        zv_layers_below(${link} found)
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
set(ZV_KIT_LAYERS zv_kit)
zv_layers_below(zv_kit ZV_KIT_LAYERS)
set(ZV_KIT_OBJECTS)
foreach(layer ${ZV_KIT_LAYERS})
  list(APPEND ZV_KIT_OBJECTS $<TARGET_OBJECTS:${layer}>)
endforeach()

function(zv_door_kit_library target kind objects)
  add_library(${target} ${kind} ${objects})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME zvdoorkit LINKER_LANGUAGE CXX)
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/kit/api/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} INTERFACE cxx_std_17)
  target_link_libraries(${target} PRIVATE Threads::Threads PkgConfig::NCURSESW)
endfunction()

zv_door_kit_library(zvdoorkit STATIC "${ZV_KIT_OBJECTS}")
add_dependencies(zvdoorkit ${ZV_KIT_LAYERS})
set_target_properties(zvdoorkit PROPERTIES EXPORT_NAME DoorKit)
set(ZV_KIT_TARGETS zvdoorkit)

# A position-independent copy of a layer's objects, compiled as the layer is, for the
# shared library. The programs keep the layers' own objects: position-independent code
# in them measured 15 to 20 percent slower on the output and drawing benchmarks.
function(zv_pic_copy layer out)
  get_target_property(sources ${layer} SOURCES)
  get_target_property(dir ${layer} SOURCE_DIR)
  get_target_property(links ${layer} LINK_LIBRARIES)
  set(files)
  foreach(source ${sources})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${dir}/${source})
    endif()
    list(APPEND files ${source})
  endforeach()
  add_library(${layer}_pic OBJECT ${files})
  set_target_properties(${layer}_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${layer}_pic PRIVATE $<TARGET_PROPERTY:${layer},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${layer}_pic PRIVATE $<TARGET_PROPERTY:${layer},COMPILE_DEFINITIONS>)
  # Calls inside the library are bound when it is linked, not left open to interposition.
  target_compile_options(${layer}_pic PRIVATE $<TARGET_PROPERTY:${layer},COMPILE_OPTIONS>
                         -fno-semantic-interposition)
  if(links)
    target_link_libraries(${layer}_pic PRIVATE ${links})  # their include folders
  endif()
  set(${out} ${${out}} $<TARGET_OBJECTS:${layer}_pic> PARENT_SCOPE)
endfunction()

if(ZV_SHARED_KIT)
  set(ZV_PIC_OBJECTS)
  foreach(layer ${ZV_KIT_LAYERS})
    zv_pic_copy(${layer} ZV_PIC_OBJECTS)
  endforeach()
  zv_door_kit_library(zvdoorkit_shared SHARED "${ZV_PIC_OBJECTS}")
  set_target_properties(zvdoorkit_shared PROPERTIES EXPORT_NAME DoorKitShared
    VERSION ${ZV_VERSION} SOVERSION ${ZV_SOVERSION})
  list(APPEND ZV_KIT_TARGETS zvdoorkit_shared)
endif()

# The example door, built here against the one library alone (not the layers), so a
# missing piece fails this build; tests/package runs it end to end.
add_executable(guess examples/guess/guess.cc)
target_compile_options(guess PRIVATE ${ZV_WARNINGS})
target_link_libraries(guess PRIVATE zvdoorkit)
add_test(NAME e2e.example_door
         COMMAND ${PYTHON3} -m unittest -v test_guess_door
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/package)
set_tests_properties(e2e.example_door PROPERTIES
  ENVIRONMENT "ZV_BIN=${CMAKE_BINARY_DIR}/bin;ZV_GUESS=$<TARGET_FILE:guess>;ZV_SANITIZE=${ZV_SANITIZE}"
  TIMEOUT 600 LABELS e2e)

# ---- Programs, settings, the door's directory ------------------------------------------
set(ZV_PROGRAMS quorbell zvlaunch zvrec zvkeys zvsysop)
foreach(program ${ZV_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()

# zvlaunch reads zvlaunch.ini beside itself; the example's workdir names the door's
# directory under the prefix the files are installed to.
set(ZV_DOOR_DIR quorbell)
install(FILES app/tavel.src DESTINATION ${ZV_DOOR_DIR} COMPONENT runtime)
install(CODE "
  set(door_dir \"\${CMAKE_INSTALL_PREFIX}/${ZV_DOOR_DIR}\")
  set(ini \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zvlaunch.ini\")
  message(STATUS \"Installing: \${ini}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/tools/zvlaunch/zvlaunch.ini.in\" \"\${ini}\" @ONLY)
" COMPONENT runtime)

# ---- The kit for door authors ----------------------------------------------------------
install(TARGETS ${ZV_KIT_TARGETS} EXPORT ZorvanDoorKitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(DIRECTORY kit/api/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

set(ZV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZorvanDoorKit)
install(EXPORT ZorvanDoorKitTargets NAMESPACE ZorvanDoorKit:: DESTINATION ${ZV_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(cmake/ZorvanDoorKitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/ZorvanDoorKitConfig.cmake INSTALL_DESTINATION ${ZV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ZorvanDoorKitConfigVersion.cmake
  VERSION ${ZV_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ZorvanDoorKitConfig.cmake
  ${CMAKE_BINARY_DIR}/package/ZorvanDoorKitConfigVersion.cmake
  DESTINATION ${ZV_CMAKE_DIR} COMPONENT dev)

# The pkg-config file finds the prefix from its own place, so the tree can move.
file(RELATIVE_PATH ZV_PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" ZV_PC_PREFIX "${ZV_PC_PREFIX}")
configure_file(cmake/zorvan-doorkit.pc.in ${CMAKE_BINARY_DIR}/package/zorvan-doorkit.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/zorvan-doorkit.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT dev)
install(FILES docs/writing-a-door.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)

# ---- Debian packages (cpack -G DEB in the build tree) ----------------------------------
set(CPACK_PACKAGE_NAME zorvan-doorkit)
set(CPACK_PACKAGE_VERSION ${ZV_VERSION})
set(CPACK_PACKAGE_VENDOR "Zorvan")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zorvan DoorKit and the Quorbell wall door for BBS hosts")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/zorvan)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zorvan DoorKit maintainers <doorkit@zorvan.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zorvan-doorkit)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "Zorvan DoorKit and the Quorbell wall door for BBS hosts\n The Quorbell wall door, zvlaunch to run doors under DOOR32.SYS and DOOR.SYS\n hosts, zvrec for the door's record files and zvkeys, in /opt/zorvan.")
# The sysop's settings and the wall are the sysop's: an upgrade keeps them.
set(ZV_CONFFILES ${CMAKE_BINARY_DIR}/package/conffiles)
file(WRITE ${ZV_CONFFILES}
  "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zvlaunch.ini\n"
  "${CPACK_PACKAGING_INSTALL_PREFIX}/${ZV_DOOR_DIR}/tavel.src\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${ZV_CONFFILES})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME zorvan-doorkit-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zorvan-doorkit (= ${ZV_VERSION}), libncurses-dev, pkg-config")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "Zorvan DoorKit for door authors\n Headers, static and shared library link files, a CMake package\n (find_package(ZorvanDoorKit)), a pkg-config file and an example door.")
include(CPack)
