# Turns a text file into a header holding it as one string constant:
# cmake -DINPUT=page.html -DOUTPUT=page.h -DNAME=kPage -P DravelonEmbed.cmake
file(READ ${INPUT} content)
if(content MATCHES "\\)embedded\"")
  message(FATAL_ERROR "${INPUT} holds the raw string's closing delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "// Made from ${INPUT} at build time.\n#pragma once\ninline constexpr char ${NAME}[] = R\"embedded(${content})embedded\";\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
