# The page's style sheet, gathered at build time into one text from the page-wide rules
# and the file beside each view and shared piece, in this order. Where two rules tie, the
# later one wins: a file's place in the list is part of the look. A style sheet under
# src/ or assets/ that the list leaves out stops the configure.
set(CORVANE_STYLESHEETS
  assets/global.css
  src/components/tooltip/tooltip.css
  src/components/modal_frame/modal_frame.css
  src/screens/welcome_screen.css
  src/screens/loading_screen.css
  src/screens/main_screen.css
  src/screens/app_window.css
  src/screens/toolbar/toolbar.css
  src/screens/side_panels/side_panels.css
  src/screens/azure_panel/azure_panel.css
  src/screens/data_panel/data_panel.css
  src/screens/azure_link_dialog/azure_link_dialog.css
  src/screens/workflows_view/workflows_view.css
  src/screens/func_panel/func_panel.css
  src/screens/run_detail/run_detail.css
  src/screens/settings_editor/settings_editor.css
  src/screens/env_compare/env_compare.css
  src/screens/security_compare/security_compare.css
  src/screens/msg_compare/msg_compare.css
  src/screens/tests_panel/tests_panel.css
  src/screens/graph_panel/graph_panel.css
  src/screens/log_panel/log_panel.css
  src/screens/devops_panel/devops_panel.css
  src/screens/azure_block/azure_block.css
  src/screens/project_banners/project_banners.css
)
set(CORVANE_PAGE_CSS ${CMAKE_CURRENT_BINARY_DIR}/generated/global.css)

file(GLOB_RECURSE found_css CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
     ${PROJECT_SOURCE_DIR}/src/*.css ${PROJECT_SOURCE_DIR}/assets/*.css)
foreach(css IN LISTS found_css)
  if(NOT css IN_LIST CORVANE_STYLESHEETS)
    message(FATAL_ERROR "${css} is not in CORVANE_STYLESHEETS (cmake/Assets.cmake), so the page would not get it")
  endif()
endforeach()

# Page assets compiled into the program, so that the installed binary serves them
# without the source tree or node_modules. Add a line per asset: name|mime type|file
# (text types are served as UTF-8).
set(CORVANE_PAGE_ASSETS
  "bootstrap.js|text/javascript|${PROJECT_SOURCE_DIR}/assets/bootstrap.js"
  "morphdom.js|text/javascript|${PROJECT_SOURCE_DIR}/node_modules/morphdom/dist/morphdom-umd.min.js"
  "global.css|text/css|${CORVANE_PAGE_CSS}"
  "d3.js|text/javascript|${PROJECT_SOURCE_DIR}/node_modules/d3/dist/d3.min.js"
  "highlight.js/11.9.0/highlight.min.js|text/javascript|${PROJECT_SOURCE_DIR}/node_modules/@highlightjs/cdn-assets/highlight.min.js"
  "highlight.js/11.9.0/styles/github.min.css|text/css|${PROJECT_SOURCE_DIR}/node_modules/@highlightjs/cdn-assets/styles/github.min.css"
  "highlight.js/11.9.0/styles/github-dark.min.css|text/css|${PROJECT_SOURCE_DIR}/node_modules/@highlightjs/cdn-assets/styles/github-dark.min.css"
)

function(corvane_embed_page_assets target)
  set(css_files)
  foreach(css IN LISTS CORVANE_STYLESHEETS)
    list(APPEND css_files ${PROJECT_SOURCE_DIR}/${css})
  endforeach()
  set(css_list ${CMAKE_CURRENT_BINARY_DIR}/generated/stylesheets.list)
  string(REPLACE ";" "\n" css_lines "${CORVANE_STYLESHEETS}")
  file(CONFIGURE OUTPUT ${css_list} CONTENT "${css_lines}\n" @ONLY)
  add_custom_command(OUTPUT ${CORVANE_PAGE_CSS}
    COMMAND ${CMAKE_COMMAND} -DOUT=${CORVANE_PAGE_CSS} -DLIST=${css_list} -DROOT=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/gather_css.cmake
    DEPENDS ${css_files} ${css_list} ${PROJECT_SOURCE_DIR}/cmake/gather_css.cmake
    COMMENT "Gathering the page's style sheet" VERBATIM)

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
