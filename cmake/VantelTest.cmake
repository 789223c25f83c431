# vantel_add_qtest(NAME SOURCES file... LIBS lib... [ENV VAR=value...] [TIMEOUT s])
# One QtTest executable, registered with CTest. Every test runs headless with
# Qt's test mode, so it never touches the user's real settings or data.
# Where VANTEL_RERUN_LOCALE names a locale (set per folder), the test is
# registered a second time as NAME.LOCALE, run under that locale: one whose
# digits are not ASCII shows any machine text written in the user's digits.
function(vantel_add_qtest name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test Qt5::Gui ${T_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;${T_ENV}")
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(VANTEL_RERUN_LOCALE)
        string(REGEX REPLACE "\\..*$" "" locale_name "${VANTEL_RERUN_LOCALE}")
        set(rerun ${name}.${locale_name})
        add_test(NAME ${rerun} COMMAND ${name})
        set_tests_properties(${rerun} PROPERTIES
            TIMEOUT ${T_TIMEOUT}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;${T_ENV};LC_ALL=${VANTEL_RERUN_LOCALE}")
        if(T_LABELS)
            set_tests_properties(${rerun} PROPERTIES LABELS "${T_LABELS}")
        endif()
    endif()
endfunction()
