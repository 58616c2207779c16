# image-decode / image-encode: the image codec, and libtiff (through the encoder library) to
# write the Group 4 planes.
target_link_libraries(vdbtool PRIVATE etovask_imagecodec etovask_imageencode)
