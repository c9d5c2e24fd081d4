# Registers every test method of one unittest class as a CTest test of its
# own, named <PREFIX>.<method>, run with python3 from the calling folder.
#   add_python_tests(PREFIX e2e MODULE test_service CLASS ServiceTest
#                    [TIMEOUT seconds] [RESOURCE_LOCK name] [ENVIRONMENT "NAME=value" ...])
# The methods are read from the module's source: those defined as
# "    def test_…" in it. A method that skips itself (skipTest, skipIf, …) is
# counted as skipped, not passed: unittest ends its run with
# "OK (skipped=N)" then.
function(add_python_tests)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "PREFIX;MODULE;CLASS;TIMEOUT;RESOURCE_LOCK" "ENVIRONMENT")
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_MODULE}.py methods REGEX "^    def test_")
  foreach(line IN LISTS methods)
    string(REGEX REPLACE "^    def (test_[a-z0-9_]+).*" "\\1" method "${line}")
    add_test(NAME ${ARG_PREFIX}.${method}
             COMMAND /usr/bin/python3 -m unittest -v ${ARG_MODULE}.${ARG_CLASS}.${method}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${ARG_PREFIX}.${method} PROPERTIES
      ENVIRONMENT "${ARG_ENVIRONMENT}"
      SKIP_REGULAR_EXPRESSION "OK \\(skipped=[0-9]+\\)"
      TIMEOUT ${ARG_TIMEOUT})
    if(ARG_RESOURCE_LOCK)
      set_tests_properties(${ARG_PREFIX}.${method} PROPERTIES RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
  endforeach()
endfunction()
