# cmake -DINPUT=FILE -DOUTPUT=FILE [-DGROFF=groff] -P dos_text.cmake
# Writes OUTPUT as INPUT with CR LF line ends, for the Windows package. With
# GROFF, INPUT is a man page, rendered first as plain ASCII text: no
# overstrikes for bold and underline, no escape sequences, no page breaks,
# and no word hyphenated, so that a search in Notepad finds every word.
if(GROFF)
  execute_process(COMMAND ${GROFF} -t -man -Tascii -rcR=1 -rHY=0 -P-cbou "${INPUT}"
    OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR warnings)
    message(FATAL_ERROR "${GROFF} failed on ${INPUT} (${status}):\n${warnings}")
  endif()
else()
  file(READ "${INPUT}" text)
endif()
string(ASCII 8 backspace)
string(ASCII 27 escape)
if(text MATCHES "[${backspace}${escape}]")
  message(FATAL_ERROR "${INPUT} renders with backspaces or escape sequences")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
