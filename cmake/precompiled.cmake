# Qt's headers are most of what each translation unit compiles: the headers used
# across a target are precompiled once for it, and the tests, the benchmarks and
# the fuzz targets, one source file each, share one precompiled set. The core's set
# holds nothing of Qt Widgets, so that a widget header used there still fails to build.
set(ORVEL_PCH_CORE
    <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QByteArray> <QtCore/QTimer>
    <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QDir> <QtCore/QDateTime> <QtCore/QElapsedTimer>
    <QtCore/QPointer> <QtCore/QVariant>
    <chrono> <functional> <memory> <optional> <vector>)
set(ORVEL_PCH_UI ${ORVEL_PCH_CORE}
    <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QLabel> <QtWidgets/QPushButton>
    <QtWidgets/QLineEdit> <QtWidgets/QComboBox> <QtGui/QKeyEvent> <QtGui/QPainter>)
set(ORVEL_PCH_TEST ${ORVEL_PCH_UI}
    <QtTest/QTest> <QtTest/QSignalSpy> <QtCore/QProcess> <QtCore/QTemporaryDir>
    <QtNetwork/QTcpServer> <QtNetwork/QTcpSocket>)

# A program of one source file includes its own moc output there, and the simulator's
# library has no class for moc, which leaves the file AUTOMOC makes for the target empty:
# it is compiled without the precompiled headers, whose loading alone takes half a second.
function(orvel_precompile_skip_empty_moc target)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Where a file cannot use its target's precompiled headers, g++ would only warn and read every
# header again, slowly: the build fails instead, so that the mismatch is mended.
if(ORVEL_PRECOMPILE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Werror=invalid-pch)
endif()

# orvel_precompile(<target> CORE|UI|TEST): the target precompiles that set of headers.
function(orvel_precompile target set)
    if(ORVEL_PRECOMPILE)
        target_precompile_headers(${target} PRIVATE ${ORVEL_PCH_${set}})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            orvel_precompile_skip_empty_moc(${target})
        endif()
    endif()
endfunction()

# orvel_precompile_like(<target> <other>): the target, a program of one source file or the
# simulator's library, uses the other's precompiled headers. Both must compile with the same
# options and definitions: the compiler quietly reads every header again where they differ.
function(orvel_precompile_like target other)
    if(ORVEL_PRECOMPILE)
        target_precompile_headers(${target} REUSE_FROM ${other})
        orvel_precompile_skip_empty_moc(${target})
    endif()
endfunction()
