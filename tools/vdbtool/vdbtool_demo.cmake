if(TARGET etovask_demobuild)
  target_link_libraries(vdbtool PRIVATE etovask_demobuild Qt6::Gui)
endif()
