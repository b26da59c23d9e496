# The check of WRENFOLD_UPDATE_PUBKEY that runs when the build is
# configured (cmake/update_keys.cmake), against keys made by the real
# minisign tool: what it accepts, the key ids it reads, each refusal's
# message; then a configure of the project with a refused list, which must
# stop before anything is built.
#   cmake -DSOURCE_DIR=<tree> -DMINISIGN=<minisign> -DWORK=<folder> -P update_keys_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/update_keys.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set_property(GLOBAL PROPERTY passes 0)
set_property(GLOBAL PROPERTY failures 0)
function(record ok what)
  if(ok)
    set(counter passes)
  else()
    set(counter failures)
    message(SEND_ERROR "FAIL: ${what}")
  endif()
  get_property(n GLOBAL PROPERTY ${counter})
  math(EXPR n "${n} + 1")
  set_property(GLOBAL PROPERTY ${counter} ${n})
endfunction()

# The value is accepted and reads as these key ids.
function(expect_ids name value expected)
  wrenfold_check_update_keys(error ids "${value}")
  if(NOT error STREQUAL "")
    record(FALSE "${name}: refused with: ${error}")
  elseif(NOT ids STREQUAL expected)
    record(FALSE "${name}: read the ids [${ids}], expected [${expected}]")
  else()
    record(TRUE "")
  endif()
endfunction()
# The value is refused with this message.
function(expect_refusal name value expected)
  wrenfold_check_update_keys(error ids "${value}")
  if(error STREQUAL expected)
    record(TRUE "")
  else()
    record(FALSE "${name}: the message is\n  ${error}\nexpected\n  ${expected}")
  endif()
endfunction()

# Base64 (one line) of what a shell command prints.
function(b64_of out command)
  execute_process(COMMAND bash -c "${command} | base64 -w0" OUTPUT_VARIABLE b64 COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${b64}" PARENT_SCOPE)
endfunction()

foreach(name a b c d e)
  execute_process(COMMAND "${MINISIGN}" -G -W -p "${WORK}/${name}.pub" -s "${WORK}/${name}.key"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS "${WORK}/${name}.pub" lines)
  list(GET lines 0 comment)
  list(GET lines 1 key_line_${name})
  string(REGEX REPLACE "^untrusted comment: minisign public key " "" id_${name} "${comment}")
  b64_of(${name} "cat '${WORK}/${name}.pub'")
endforeach()

# Variants of key a's file.
set(comment_a "untrusted comment: minisign public key ${id_a}")
string(SUBSTRING "${a}" 0 76 a_head)
string(SUBSTRING "${a}" 76 -1 a_tail)
# The key's base64 with its last symbol dropped (its length depends on the
# key id's, which minisign writes without leading zeros).
string(LENGTH "${a}" a_length)
math(EXPR cut_length "${a_length} - 1")
string(SUBSTRING "${a}" 0 ${cut_length} a_cut)
b64_of(a_crlf "printf '%s\\r\\n' '${comment_a}' '${key_line_a}'")
# A key file's base64 with its padding dropped. The file's length follows
# the key id's, so either form may need no padding; the LF and the CR LF
# forms are two bytes apart, so one of them always has some.
if(a MATCHES "=$")
  set(a_padded "${a}")
else()
  set(a_padded "${a_crlf}")
endif()
string(REGEX REPLACE "=+$" "" a_unpadded "${a_padded}")
string(LENGTH "${a_unpadded}" unpadded_length)
b64_of(a_no_lf "printf '%s\\n%s' '${comment_a}' '${key_line_a}'")
b64_of(a_other_comment "printf '%s\\n' 'untrusted comment: 发布密钥 (release key)' '${key_line_a}'")
b64_of(not_utf8 "printf 'untrusted comment: \\xff\\n%s\\n' '${key_line_a}'")
b64_of(one_line "printf '%s\\n' '${comment_a}'")
b64_of(second_line_empty "printf '%s\\n' '${comment_a}' '' '${key_line_a}'")
# Keys whose bytes are changed: the algorithm tag, the length, the id.
set(rest "base64 -d <<< '${key_line_a}' | tail -c +3")
b64_of(line_ed "{ printf ED; ${rest}; }")
b64_of(line_xd "{ printf Xd; ${rest}; }")
b64_of(line_41 "{ printf Ed; ${rest} | head -c 39; }")
b64_of(line_id_1 "{ printf 'Ed\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00'; ${rest} | tail -c 32; }")
b64_of(a_ed "printf '%s\\n' 'untrusted comment: prehashed' '${line_ed}'")
b64_of(a_xd "printf '%s\\n' 'untrusted comment: other algorithm' '${line_xd}'")
b64_of(a_41 "printf '%s\\n' 'untrusted comment: short' '${line_41}'")
b64_of(id_1 "printf '%s\\n' 'untrusted comment: key id 1' '${line_id_1}'")
# Ids with zero digits after the first: minisign drops only the leading ones.
b64_of(line_id_inner_zeros "{ printf 'Ed\\xEF\\xC1\\xD4\\xAB\\xB4\\x48\\x02\\x09'; ${rest} | tail -c 32; }")
b64_of(id_inner_zeros "printf '%s\\n' 'untrusted comment: inner zeros' '${line_id_inner_zeros}'")
b64_of(line_id_zero "{ printf 'Ed\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'; ${rest} | tail -c 32; }")
b64_of(id_zero "printf '%s\\n' 'untrusted comment: zero' '${line_id_zero}'")

set(how "Each entry is the base64 text of one minisign public key file (base64 -w0 release.pub); entries are separated by ';'.")
set(refused "WRENFOLD_UPDATE_PUBKEY: key")
set(not_base64 "it is not base64: it holds characters that are not base64")
set(not_a_key "it is not a minisign public key file: its second line is not the base64 of 42 bytes")

expect_ids("no key (a development build)" "" "")
expect_ids("one key" "${a}" "${id_a}")
expect_ids("two keys" "${a};${b}" "${id_a};${id_b}")
expect_ids("four keys" "${a};${b};${c};${d}" "${id_a};${id_b};${id_c};${id_d}")
expect_ids("line ends CR LF" "${a_crlf}" "${id_a}")
expect_ids("no final line feed" "${a_no_lf}" "${id_a}")
expect_ids("any UTF-8 comment" "${a_other_comment}" "${id_a}")
expect_ids("prehashed algorithm tag" "${a_ed}" "${id_a}")
expect_ids("id written without leading zeros" "${id_1}" "1")
expect_ids("zeros after the first digit are kept" "${id_inner_zeros}" "90248B4ABD4C1EF")
expect_ids("the id zero" "${id_zero}" "0")

expect_refusal("five keys" "${a};${b};${c};${d};${e}"
  "WRENFOLD_UPDATE_PUBKEY lists 5 keys; at most 4 are allowed (the key in use, its successor during a rotation, a spare). Drop the keys no release signs with any more.")
expect_refusal("the same key twice" "${a};${b};${a}"
  "WRENFOLD_UPDATE_PUBKEY: keys 1 and 3 have the same key id ${id_a}; list each key once.")
expect_refusal("one id, another comment" "${a};${a_other_comment}"
  "WRENFOLD_UPDATE_PUBKEY: keys 1 and 2 have the same key id ${id_a}; list each key once.")
expect_refusal("empty entry between" "${a};;${b}"
  "${refused} 2 of 3 is refused: it is empty (two ';' in a row, or one at an end?). ${how}")
expect_refusal("trailing separator" "${a};"
  "${refused} 2 of 2 is refused: it is empty (two ';' in a row, or one at an end?). ${how}")
expect_refusal("base64 wrapped at 76 columns" "${a_head}\n${a_tail}" "${refused} 1 of 1 is refused: ${not_base64}. ${how}")
expect_refusal("blank after a key" "${b};${a} " "${refused} 2 of 2 is refused: ${not_base64}. ${how}")
expect_refusal("a file name, not its text" "release.pub" "${refused} 1 of 1 is refused: ${not_base64}. ${how}")
expect_refusal("last symbol dropped" "${a_cut}"
  "${refused} 1 of 1 is refused: it is not base64: its length (${cut_length}) is not a multiple of 4. ${how}")
expect_refusal("padding dropped" "${a_unpadded}"
  "${refused} 1 of 1 is refused: it is not base64: its length (${unpadded_length}) is not a multiple of 4. ${how}")
expect_refusal("non-canonical last symbol" "QR=="
  "${refused} 1 of 1 is refused: it is not base64: its last symbol before the padding is not canonical. ${how}")
expect_refusal("text not UTF-8" "${not_utf8}" "${refused} 1 of 1 is refused: the text it encodes is not UTF-8. ${how}")
expect_refusal("one line" "${one_line}" "${refused} 1 of 1 is refused: ${not_a_key}. ${how}")
expect_refusal("second line empty" "${second_line_empty}" "${refused} 1 of 1 is refused: ${not_a_key}. ${how}")
expect_refusal("41-byte key" "${a_41}" "${refused} 1 of 1 is refused: ${not_a_key}. ${how}")
expect_refusal("other algorithm" "${b};${a_xd}"
  "${refused} 2 of 2 is refused: its key is not an Ed25519 minisign key (it does not start with \"Ed\"). ${how}")

# The project's configure stops on a refused list, before it looks for any
# library, and says why.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/configure" "-DWRENFOLD_UPDATE_PUBKEY=${a};${a}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\n" " " err_flat "${err}")
string(REGEX REPLACE " +" " " err_flat "${err_flat}")
string(FIND "${err_flat}" "keys 1 and 2 have the same key id ${id_a}" said_why)
string(FIND "${out}" "Looking for" looked)
if(rc EQUAL 0)
  record(FALSE "a configure with the same key twice succeeded")
elseif(said_why EQUAL -1)
  record(FALSE "the configure did not say why it stopped:\n${err}")
elseif(NOT looked EQUAL -1)
  record(FALSE "the configure went on to look for libraries:\n${out}")
else()
  record(TRUE "")
endif()

file(REMOVE_RECURSE "${WORK}")
get_property(passes GLOBAL PROPERTY passes)
get_property(failures GLOBAL PROPERTY failures)
message("${passes} passed, ${failures} failed")
if(failures GREATER 0)
  message(FATAL_ERROR "update key list checks failed")
endif()
