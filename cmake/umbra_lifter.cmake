# The lifter as a part of a test project's build graph. Including this file gives
#
#   UMBRA_LIFTER         the release lifter's path (tools/umbra-lifter/build.cmake names it)
#   umbra_lifter         a target that brings that build up to date; every build of the
#                        including project runs it first where a target depends on it
#   umbra_lifter_fresh   a test fixture that does the same when ctest runs alone
#
# A custom command that runs the lifter lists ${UMBRA_LIFTER} and umbra_lifter in its DEPENDS;
# it runs again when the lifter changed, not when the lifter's build found nothing to do. A test
# whose program runs the lifter is declared with umbra_lifter_test() or umbra_lifter_program()
# below.
include_guard(GLOBAL)
set(UMBRA_LIFTER_BUILD_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../tools/umbra-lifter/build.cmake")
get_filename_component(UMBRA_LIFTER_BUILD_SCRIPT "${UMBRA_LIFTER_BUILD_SCRIPT}" ABSOLUTE)
include("${UMBRA_LIFTER_BUILD_SCRIPT}")
set(UMBRA_LIFTER "${umbra_lifter_exe}")

add_custom_target(umbra_lifter
  COMMAND "${CMAKE_COMMAND}" -P "${UMBRA_LIFTER_BUILD_SCRIPT}"
  BYPRODUCTS "${UMBRA_LIFTER}"
  COMMENT "Bringing the release lifter up to date"
  VERBATIM)

# umbra_lifter_program(<program target>): the program runs the lifter (UMBRA_LIFTER is among its
# definitions); the lifter is brought up to date when the program is built. Tests that run the
# program take FIXTURES_REQUIRED umbra_lifter_fresh, which brings it up to date again first.
function(umbra_lifter_program program)
  if(NOT TEST umbra_lifter_up_to_date)
    add_test(NAME umbra_lifter_up_to_date
             COMMAND "${CMAKE_COMMAND}" -P "${UMBRA_LIFTER_BUILD_SCRIPT}")
    set_tests_properties(umbra_lifter_up_to_date PROPERTIES FIXTURES_SETUP umbra_lifter_fresh)
  endif()
  add_dependencies(${program} umbra_lifter)
  target_compile_definitions(${program} PRIVATE UMBRA_LIFTER="${UMBRA_LIFTER}")
endfunction()

# umbra_lifter_test(<test> <program target>): both of the above for a test added with add_test.
function(umbra_lifter_test test program)
  umbra_lifter_program(${program})
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED umbra_lifter_fresh)
endfunction()
