# Page assets compiled into the program, so that the installed binary serves them
# without the source tree or node_modules. Add a line per asset: name|mime type|file
# (text types are served as UTF-8).
set(CORVANE_PAGE_ASSETS
  "bootstrap.js|text/javascript|${PROJECT_SOURCE_DIR}/assets/bootstrap.js"
  "morphdom.js|text/javascript|${PROJECT_SOURCE_DIR}/node_modules/morphdom/dist/morphdom-umd.min.js"
  "global.css|text/css|${PROJECT_SOURCE_DIR}/assets/global.css"
  "d3.js|text/javascript|${PROJECT_SOURCE_DIR}/node_modules/d3/dist/d3.min.js"
  "highlight.js/11.9.0/highlight.min.js|text/javascript|${PROJECT_SOURCE_DIR}/node_modules/@highlightjs/cdn-assets/highlight.min.js"
  "highlight.js/11.9.0/styles/github.min.css|text/css|${PROJECT_SOURCE_DIR}/node_modules/@highlightjs/cdn-assets/styles/github.min.css"
  "highlight.js/11.9.0/styles/github-dark.min.css|text/css|${PROJECT_SOURCE_DIR}/node_modules/@highlightjs/cdn-assets/styles/github-dark.min.css"
)

function(corvane_embed_page_assets target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/page_assets.cpp)
  set(files)
  foreach(entry IN LISTS CORVANE_PAGE_ASSETS)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 2 path)
    list(APPEND files ${path})
  endforeach()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/generated/page_assets.list)
  string(REPLACE ";" "\n" lines "${CORVANE_PAGE_ASSETS}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${lines}\n" @ONLY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DLIST=${list_file}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
    DEPENDS ${files} ${list_file} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
    COMMENT "Embedding page assets" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
