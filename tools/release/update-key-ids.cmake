# The release command's reading of update keys, by the same check a build
# makes of WRENFOLD_UPDATE_PUBKEY (cmake/update_keys.cmake), so that the
# command refuses before it builds anything what the build would refuse.
#   cmake -DKEYS=<base64 key file>[;<base64 key file>...] -P update-key-ids.cmake
# Prints one line per key, "id <key id>", in the order given; or one line
# "refused <why>" for a list the build would refuse.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/update_keys.cmake)

wrenfold_check_update_keys(error ids "${KEYS}")
if(error)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "refused ${error}")
else()
  foreach(id IN LISTS ids)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "id ${id}")
  endforeach()
endif()
