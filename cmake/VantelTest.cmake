# vantel_add_qtest(NAME SOURCES file... LIBS lib... [ENV VAR=value...] [TIMEOUT s]
#                  [FAULT_INJECTION])
# One QtTest executable, registered with CTest. Every test runs headless with
# Qt's test mode, so it never touches the user's real settings or data.
# FAULT_INJECTION: the test starts children with the preload library of
# tests/common/faultinject.cpp (tests/common/faultinjection.h).
# Where VANTEL_RERUN_LOCALE names a locale (set per folder), the test is
# registered a second time as NAME.LOCALE, run under that locale: one whose
# digits are not ASCII shows any machine text written in the user's digits.
function(vantel_add_qtest name)
    cmake_parse_arguments(T "FAULT_INJECTION" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test Qt5::Gui ${T_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
    if(T_FAULT_INJECTION)
        add_dependencies(${name} vantel_faultinject)
        target_compile_definitions(${name} PRIVATE
            VANTEL_FAULTINJECT_LIBRARY="$<TARGET_FILE:vantel_faultinject>")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    vantel_register_test(${name} ${name} ${T_TIMEOUT} "${T_LABELS}" "${T_ENV}")
    if(VANTEL_RERUN_LOCALE)
        string(REGEX REPLACE "\\..*$" "" locale_name "${VANTEL_RERUN_LOCALE}")
        vantel_register_test(${name}.${locale_name} ${name} ${T_TIMEOUT} "${T_LABELS}"
                             "${T_ENV};LC_ALL=${VANTEL_RERUN_LOCALE}")
    endif()
endfunction()

function(vantel_register_test test program timeout labels env)
    add_test(NAME ${test} COMMAND ${program})
    set_tests_properties(${test} PROPERTIES
        TIMEOUT ${timeout}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;${env}")
    if(labels)
        set_tests_properties(${test} PROPERTIES LABELS "${labels}")
    endif()
endfunction()
