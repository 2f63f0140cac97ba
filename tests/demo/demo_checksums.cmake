# Runs the demo at a small size and compares a few of its outputs with the
# checksums stored in SUMS, or, with CAPBOKEH_UPDATE_CHECKSUMS=1 in the
# environment (scripts/update-demo-checksums), stores them there.
#   cmake -DPROGRAM=capbokeh [-DLAUNCHER="env;...;emulator"] -DOUT=dir -DSUMS=file
#         -P demo_checksums.cmake
set(size 480x360)
set(outputs
  inputs/main1_${size}.nv12
  aux.jpg
  portrait.jpg
  disparity.png
  depth.png)

file(REMOVE_RECURSE ${OUT})
execute_process(
  COMMAND ${LAUNCHER} ${PROGRAM} demo --size ${size} --save-inputs --out ${OUT}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "capbokeh demo --size ${size} failed (${status}):\n${output}")
endif()

# The aux camera's frame has the size of its own sensor.
file(GLOB aux_frames RELATIVE ${OUT} ${OUT}/inputs/aux_*.nv12)
list(APPEND outputs ${aux_frames})

set(sums "")
foreach(name ${outputs})
  if(NOT EXISTS ${OUT}/${name})
    message(FATAL_ERROR "capbokeh demo wrote no ${name}")
  endif()
  file(SHA256 ${OUT}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()

if("$ENV{CAPBOKEH_UPDATE_CHECKSUMS}" STREQUAL "1")
  file(WRITE ${SUMS} "${sums}")
  message(STATUS "stored the checksums of capbokeh demo --size ${size} in ${SUMS}")
  return()
endif()

file(STRINGS ${SUMS} stored_lines)
set(changed "")
foreach(name ${outputs})
  file(SHA256 ${OUT}/${name} sum)
  set(stored_sum "none")
  foreach(line ${stored_lines})
    if(line MATCHES "^([0-9a-f]+)  (.+)$" AND CMAKE_MATCH_2 STREQUAL name)
      set(stored_sum ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT sum STREQUAL stored_sum)
    string(APPEND changed "  ${name}: stored ${stored_sum}, now ${sum}\n")
  endif()
endforeach()
if(changed)
  message(FATAL_ERROR
    "capbokeh demo --size ${size} (outputs in ${OUT}) no longer gives the stored bytes "
    "(${SUMS}):\n${changed}"
    "When the pictures change on purpose, run scripts/update-demo-checksums and commit "
    "the checksums with the change. When only one architecture or compiler differs, "
    "it rounds differently there.")
endif()
