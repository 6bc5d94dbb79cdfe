# Trainer of the smile and blink tables: library kv_sbtrain (used by its
# tests too) and, with OpenCV for decoding, the command-line driver sb_train.
if(NOT TARGET kv_sbtrain AND TARGET kv_smileblink)
  add_library(kv_sbtrain STATIC
    ${PROJECT_SOURCE_DIR}/tools/sb_train_table.cpp
    ${PROJECT_SOURCE_DIR}/tools/sb_train_window.cpp
    ${PROJECT_SOURCE_DIR}/tools/sb_train_boost.cpp
    ${PROJECT_SOURCE_DIR}/tools/sb_train_data.cpp
    ${PROJECT_SOURCE_DIR}/tools/sb_train_engine.cpp
    ${PROJECT_SOURCE_DIR}/tools/sb_train_split.cpp
    ${PROJECT_SOURCE_DIR}/tools/sb_train_eyesets.cpp)
  target_include_directories(kv_sbtrain PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_link_libraries(kv_sbtrain PUBLIC kv_smileblink Threads::Threads)
  find_package(OpenCV QUIET COMPONENTS core imgproc imgcodecs)
  if(OpenCV_FOUND AND NOT CMAKE_CROSSCOMPILING AND EXISTS ${PROJECT_SOURCE_DIR}/tools/sb_train.cpp)
    add_executable(sb_train ${PROJECT_SOURCE_DIR}/tools/sb_train.cpp)
    target_include_directories(sb_train PRIVATE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(sb_train PRIVATE kv_sbtrain ${OpenCV_LIBS})
    # Face boxes from the library's own detector (sb_train boxes).
    if(TARGET kv_facedetect AND TARGET kv_models)
      target_link_libraries(sb_train PRIVATE kv_models kv_facedetect kv_models)
      target_compile_definitions(sb_train PRIVATE SBT_HAVE_FACEDETECT=1)
    endif()
  endif()
endif()
