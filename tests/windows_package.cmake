# Fails unless the Windows package, packed by CPACK from the build folder
# BUILD, holds the program, the Windows README (not the Linux one, whose
# install scripts and /media paths mean nothing there), the licence and the
# manual as HTML.
#   cmake -DCPACK=cpack -DBUILD=build/windows -DVERSION=1.2 -P windows_package.cmake
cmake_minimum_required(VERSION 3.25)
set(out "${BUILD}/package-test")
file(REMOVE_RECURSE "${out}")
execute_process(COMMAND "${CPACK}" -G ZIP -B "${out}" WORKING_DIRECTORY "${BUILD}"
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack -G ZIP failed:\n${log}")
endif()
set(top "trailmark-${VERSION}-win64")
set(zip "${out}/${top}.zip")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${zip}" OUTPUT_VARIABLE listing
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${zip}")
endif()
foreach(file trailmark.exe README.txt LICENSE trailmark.html examples/garmin.ini
             licenses/)
  string(FIND "${listing}" "${top}/${file}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${zip} holds no ${file}:\n${listing}")
  endif()
endforeach()
string(FIND "${listing}" "${top}/README.md\n" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${zip} holds the Linux README.md")
endif()

# The README is the one for Windows: commands for cmd and PowerShell with a
# receiver's drive letter, no build or install commands of Linux.
file(MAKE_DIRECTORY "${out}/unpacked")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${out}/unpacked")
file(READ "${out}/unpacked/${top}/README.txt" readme)
foreach(text "trailmark -t E:\\Garmin\\GPX " ".\\trailmark.exe " "trailmark.html")
  string(FIND "${readme}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.txt does not say `${text}`")
  endif()
endforeach()
foreach(text "/media/" "install-deps" "cmake" "man trailmark")
  string(FIND "${readme}" "${text}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "README.txt says `${text}`, which is of Linux")
  endif()
endforeach()
file(READ "${out}/unpacked/${top}/LICENSE" licence)
string(FIND "${licence}" "MIT License" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "LICENSE is not the MIT licence")
endif()
file(REMOVE_RECURSE "${out}")
message(STATUS "${zip}: the program, README.txt, LICENSE, trailmark.html, examples and licences")
