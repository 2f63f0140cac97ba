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
  # portrait.jpg's EXIF date is the time of the run unless this fixes it.
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1700000000
          ${LAUNCHER} ${PROGRAM} demo --size ${size} --save-inputs --out ${OUT}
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
  # NOTICE keeps the lines as written; FATAL_ERROR would reflow them.
  message(NOTICE
    "capbokeh demo --size ${size} no longer gives the bytes stored in ${SUMS}:\n"
    "${changed}"
    "Its outputs are in ${OUT}. What to do:\n"
    "  - Your change alters the pictures on purpose: look at them (portrait.jpg, depth.png,\n"
    "    disparity.png, aux.jpg), and when they are right run\n"
    "        scripts/update-demo-checksums\n"
    "    and commit tests/demo/demo_checksums.txt together with your change.\n"
    "  - You merged main: run scripts/update-demo-checksums on the merged tree and commit the\n"
    "    file (a merge conflict in it needs no hand resolution: the script rewrites it).\n"
    "  - You did not mean to change the pictures: your change did; find out why before\n"
    "    storing anything.\n"
    "  - Only a clang or aarch64 build fails here while the default one passes: that build\n"
    "    rounds differently (fused multiply-adds, a different library function); fix the\n"
    "    code, never store that build's checksums.")
  message(FATAL_ERROR "demo checksums differ: ${OUT}")
endif()
