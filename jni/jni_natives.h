/* The native methods of Kelvory_NativeJni and the callbacks that talk back
 * to Java.  Instance handles are registry handles (handle_registry.h). */
#ifndef KV_JNI_NATIVES_H
#define KV_JNI_NATIVES_H

#include <jni.h>

#include "jni/CDrumvale.h"

void CALLBACK_FIRSTPHOTO(MBITMAP* pPicture, void* pOwner);
void CALLBACK_PROGRESS(MInt32 lValue, void* pOwner);

extern "C" {
jint JNI_OnLoad(JavaVM* vm, void* reserved);
}
int Register_Drumvale_Functions(JNIEnv* env);

jint native_Init(JNIEnv* env, jobject thiz, jint width, jint height, jint displayWidth, jint thumbWidth, jint count,
                 jint rotation, jintArray exifDelete, jint deleteCount, jintArray exifFields, jintArray exifValues,
                 jint modifyCount, jboolean performance, jobject perfData);
jint native_SetImagePaths(JNIEnv* env, jobject thiz, jint handle, jobjectArray paths);
jint native_SetRawDataAddress(JNIEnv* env, jobject thiz, jint handle, jlong bitmaps, jlong preData,
                              jintArray bestIndex, jlong reserved);
jobject native_Process(JNIEnv* env, jobject thiz, jint handle);
jint native_ApplyMerge(JNIEnv* env, jobject thiz, jint handle, jint faceIndex, jint replaceImgIndex, jobject out);
jint native_ApplyMultiMerge(JNIEnv* env, jobject thiz, jint handle, jintArray faceIndexs,
                            jintArray replaceFaceImageIndexs, jobject out);
jobject native_GetResultFaceInfo(JNIEnv* env, jobject thiz, jint handle);
void native_SetDebugable(JNIEnv* env, jobject thiz, jint handle, jint flag);
void native_SaveResultImage(JNIEnv* env, jobject thiz, jint handle, jstring path, jstring second);
void native_UnInit(JNIEnv* env, jobject thiz, jint handle);
jint native_SetExifInfo(JNIEnv* env, jobject thiz, jint handle, jlong jpeg, jlong size);
/* File road: the face count of every frame, null for a bad handle or road
 * (reference_natives.cpp). */
jintArray native_GetFrameFaceCounts(JNIEnv* env, jobject thiz, jint handle);
/* File road: how many faces of every frame the blink engine sees with open
 * eyes, null for a bad handle or road or when the engines fail. */
jintArray native_GetFrameOpenEyeCounts(JNIEnv* env, jobject thiz, jint handle);
/* File road: the scoring engine's score of every frame from the workers'
 * frames and faces, null for a bad handle or road or when it fails. */
jintArray native_GetFrameScores(JNIEnv* env, jobject thiz, jint handle);
/* File road, before native_Process: frame index becomes the reference. */
jint native_SetReferenceFrame(JNIEnv* env, jobject thiz, jint handle, jint index);

/* The two static scoring natives (score_natives.cpp). */
extern "C" {
jint native_ImageScore(JNIEnv* env, jclass clazz, jobjectArray paths, jobject out);
jint native_ImageScoreWithRawData(JNIEnv* env, jclass clazz, jlong bitmaps, jlong preData, jint length,
                                  jobject out, jobject perf, jboolean enable);
}

/* Sends handleMsg(0, value, 0, null) on obj from the calling thread. */
void kv_send_progress(JNIEnv* env, jobject obj, jint value);

/* Failure messages of handleMsg, sent on the calling thread before the
 * native returns: what, arg1 = the frame index (-1 when no frame is
 * concerned), arg2 = the result code, obj = the path as a String (the
 * frame's or the output's) or null.
 *   KV_MSG_FRAME_FAILED    a frame of the file road could not be taken
 *                          (native_Process, one message per frame);
 *   KV_MSG_PROCESS_FAILED  the analysis failed (native_Process);
 *   KV_MSG_SAVE_FAILED     nothing was saved (native_SaveResultImage). */
#define KV_MSG_FRAME_FAILED 3
#define KV_MSG_PROCESS_FAILED 4
#define KV_MSG_SAVE_FAILED 5
void kv_send_failure(JNIEnv* env, jobject obj, jint what, jint frame, jint code, jstring path);
/* One KV_MSG_FRAME_FAILED per frame whose input worker failed; call after
 * the workers were joined. */
void kv_send_frame_failures(JNIEnv* env, jobject obj, const CDrumvale* engine);

/* Longest path the natives take, in UTF-8 bytes (the terminator makes
 * 256). */
#define KV_MAX_PATH_BYTES 255
/* Largest in-memory JPEG handed for its EXIF data. */
#define KV_MAX_EXIF_JPEG_BYTES (64 * 1024 * 1024)

#endif
