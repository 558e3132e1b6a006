# Writes the page's style sheet: the listed files one after another, each under a comment
# that names it.
# Run with: cmake -DOUT=<file.css> -DLIST=<file with one path a line> -DROOT=<source dir> -P gather_css.cmake
set(text "")
file(STRINGS "${LIST}" files)
foreach(f IN LISTS files)
  file(READ "${ROOT}/${f}" part)
  string(APPEND text "/* ${f} */\n${part}")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
