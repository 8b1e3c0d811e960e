# Source lists are collected per folder: a new class is picked up by adding
# its header and source to the folder its subsystem lives in.
function(quillmoor_collect_sources out_var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS
      "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.c")
    list(APPEND result ${found})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# Makes moc rerun when the globbed source list of `target` changes: a new
# header alone does not otherwise wake the target's autogen step, which
# watches the folder's list files.
macro(quillmoor_track_sources target)
  get_target_property(_qm_sources ${target} SOURCES)
  string(REPLACE ";" "\n# " _qm_content "${_qm_sources}")
  file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.cmake"
    CONTENT "# ${_qm_content}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.cmake")
endmacro()

# Most of a source's compile time goes to parsing Qt's headers, so every
# library and program precompiles the ones its sources use most. Only Qt
# headers go in: they change with Qt alone, so the header is rarely rebuilt
# and ccache keeps hitting.
set(QUILLMOOR_PCH_QTCORE
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo>
  <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QLoggingCategory>
  <QMap> <QObject> <QPointer> <QRegularExpression> <QSet> <QSharedPointer>
  <QString> <QStringList> <QTimer> <QUrl> <QVariant>)
set(QUILLMOOR_PCH_QTNETWORK
  <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest>
  <QSslCertificate> <QSslConfiguration> <QSslError> <QSslKey>)
set(QUILLMOOR_PCH_QTWIDGETS <QApplication> <QWidget>)

# Batches `target`'s sources into a few large translation units (see
# QUILLMOOR_UNITY_BUILD). A source whose file-local names clash with another
# one's is kept out with the source property SKIP_UNITY_BUILD_INCLUSION.
function(quillmoor_unity_build target)
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ${QUILLMOOR_UNITY_BUILD}
    UNITY_BUILD_BATCH_SIZE 12)
endfunction()

# Makes `target` use the precompiled header all tests share (test/support).
# Qt Test defines the source and build folder of each program for
# QFINDTESTDATA; they would make the header invalid for every other folder,
# so they are dropped (tests find their data through VRN::Test::sourceDir()).
# A build folder that is the same everywhere keeps the path of this one off
# the command line, so ccache hits in a fresh build folder too.
function(quillmoor_use_test_pch target)
  set_target_properties(${target} PROPERTIES QT_TESTCASE_BUILDDIR "${CMAKE_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
  if(NOT target STREQUAL "quillmoor_testpch")
    target_precompile_headers(${target} REUSE_FROM quillmoor_testpch)
  endif()
endfunction()

# Programs that load the virtual-file plug-ins at run time build them too. A
# plug-in left from an older build of the sync library reads what the library
# hands it with another layout (an item's file id as a stray pointer), so it
# is never kept from before a change to the library's headers.
function(quillmoor_uses_vfs_plugins)
  foreach(target IN LISTS ARGN)
    add_dependencies(${target} quillmoorsync_vfs_cfapi quillmoorsync_vfs_suffix)
  endforeach()
endfunction()

# One Qt Test executable per tst_*.cpp in the calling folder, registered with
# CTest under "<area>/<name>". A test on the sync library (directly, through
# the sync test support or the application's library) may load its plug-ins.
function(quillmoor_add_tests area)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;PROPERTIES" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
  foreach(src IN LISTS test_sources)
    get_filename_component(name "${src}" NAME_WE)
    set(target "${area}_${name}")
    # Qt Test's own main would run the test in the user's home folder.
    file(STRINGS "${src}" qt_main REGEX "^QTEST_[A-Z_]*MAIN\\(")
    if(qt_main)
      message(FATAL_ERROR "${src}: use QUILLMOOR_TEST_MAIN, QUILLMOOR_GUI_TEST_MAIN or "
        "QUILLMOOR_DISPLAY_TEST_MAIN (test/support), which give the test a home folder of its own")
    endif()
    add_executable(${target} "${src}")
    set_target_properties(${target} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/test-bin")
    target_link_libraries(${target} PRIVATE quillmoor_testsupport Qt6::Test ${ARG_LIBS})
    quillmoor_use_test_pch(${target})
    if(ARG_LIBS MATCHES "(^|;)(quillmoorsync|quillmoor_synctestsupport|quillmoor_gui)(;|$)")
      quillmoor_uses_vfs_plugins(${target})
    endif()
    # The moc file of a test is included by its source; the near-empty
    # collection file compiles faster without loading the header.
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp"
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    add_test(NAME "${area}/${name}" COMMAND ${target})
    set_tests_properties("${area}/${name}" PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUILLMOOR_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};HARROWFIELD_FILE_FRONT=off"
      LABELS "${area};${ARG_LABELS}"
      TIMEOUT ${QUILLMOOR_TEST_TIMEOUT}
      ${ARG_PROPERTIES})
  endforeach()
endfunction()

# A virtual-file plug-in: a Qt plug-in named quillmoorsync_vfs_<mode> whose
# metadata names the type "vfs" and this build's version string.
function(quillmoor_add_vfs_plugin mode)
  set(target "quillmoorsync_vfs_${mode}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/vfsplugin.json.in"
    "${CMAKE_CURRENT_BINARY_DIR}/vfspluginmetadata.json" @ONLY)
  quillmoor_collect_sources(plugin_sources "${CMAKE_CURRENT_SOURCE_DIR}")
  add_library(${target} MODULE ${plugin_sources})
  quillmoor_track_sources(${target})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${QUILLMOOR_PLUGIN_OUTPUT_DIRECTORY}"
    AUTOMOC_MOC_OPTIONS "-I${CMAKE_CURRENT_BINARY_DIR}")
  target_include_directories(${target} PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}")
  target_link_libraries(${target} PRIVATE quillmoorsync quillmoor_dorv ${ARGN})
endfunction()

# One benchmark program per bench_*.cpp in the calling folder, named
# "<area>_<name>" and written to bench-bin/.
function(quillmoor_add_benchmarks area)
  cmake_parse_arguments(ARG "" "" "LIBS;INCLUDES;DEPENDS" ${ARGN})
  file(GLOB bench_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp")
  foreach(src IN LISTS bench_sources)
    get_filename_component(name "${src}" NAME_WE)
    set(target "${area}_${name}")
    add_executable(${target} "${src}")
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench-bin")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    if(ARG_INCLUDES)
      target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
    endif()
    if(ARG_DEPENDS)
      add_dependencies(${target} ${ARG_DEPENDS})
    endif()
  endforeach()
endfunction()
