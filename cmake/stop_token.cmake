# std::jthread and std::stop_token: in the standard library, behind libc++'s experimental switch,
# or neither, in which case src/core/stop_token.h supplies its own.
include(CheckCXXSourceCompiles)
set(tovrin_jthread_probe [[
#include <stop_token>
#include <thread>
int main() {
  std::jthread worker([](std::stop_token stop) { (void)stop.stop_requested(); });
}
]])
check_cxx_source_compiles("${tovrin_jthread_probe}" TOVRIN_STD_JTHREAD)
if(NOT TOVRIN_STD_JTHREAD)
  set(CMAKE_REQUIRED_FLAGS_SAVED "${CMAKE_REQUIRED_FLAGS}")
  string(APPEND CMAKE_REQUIRED_FLAGS " -fexperimental-library")
  check_cxx_source_compiles("${tovrin_jthread_probe}" TOVRIN_EXPERIMENTAL_JTHREAD)
  set(CMAKE_REQUIRED_FLAGS "${CMAKE_REQUIRED_FLAGS_SAVED}")
  if(TOVRIN_EXPERIMENTAL_JTHREAD)
    add_compile_options(-fexperimental-library)
    add_link_options(-fexperimental-library)
  else()
    message(STATUS "No std::jthread in this C++ library: using the portable stop tokens")
  endif()
endif()
