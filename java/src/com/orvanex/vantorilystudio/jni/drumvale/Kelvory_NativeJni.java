package com.orvanex.vantorilystudio.jni.drumvale;

/**
 * The native merge service. One object drives one instance at a time: init,
 * input (file paths or frames in memory), process, merges, save, uninit.
 * Progress and the first photo arrive through {@link #handleMsg}, which
 * hands them to the listener; the first photo comes from a native worker
 * thread.
 */
public class Kelvory_NativeJni {
  /** Message kinds of handleMsg. */
  public static final int MSG_PROGRESS = 0;
  public static final int MSG_FIRST_PHOTO = 2;
  /**
   * Failures, sent on the calling thread before the native returns: arg1 is
   * the frame index (-1 for none), arg2 the result code, obj the path
   * (String) of the frame or of the output. MSG_FRAME_FAILED comes from
   * native_Process once per frame that could not be taken (opened, decoded),
   * MSG_PROCESS_FAILED when its analysis failed, MSG_SAVE_FAILED from
   * native_SaveResultImage when nothing was saved.
   */
  public static final int MSG_FRAME_FAILED = 3;
  public static final int MSG_PROCESS_FAILED = 4;
  public static final int MSG_SAVE_FAILED = 5;

  /** Receives the messages of handleMsg. */
  public interface Listener {
    void onMessage(int what, int arg1, int arg2, Object obj);
  }

  /** Timing switch record: mSize entries, filled by native_GetResultFaceInfo. */
  public static class DVPerformanceData {
    public int mSize;
    public int[] mDVPerformance;
  }

  /** Holder of a merged picture. */
  public static class OutBitmap {
    public android.graphics.Bitmap mBitmap;
  }

  /** Scores of a scored burst. */
  public static class ImagesScore {
    public int[] mScores;
  }

  /** Timing record of the in-memory scoring. */
  public static class SFPerformanceData {
    public int mSize;
    public int[] mSelectPerformance;
  }

  private volatile Listener listener;

  public void setListener(Listener l) {
    listener = l;
  }

  /** Called by the native side; what 0 = progress (arg1), 2 = first photo, 3 to 5 failures. */
  public void handleMsg(int what, int arg1, int arg2, Object obj) {
    Listener l = listener;
    if (l != null) {
      l.onMessage(what, arg1, arg2, obj);
    }
  }

  public native int native_Init(int width, int height, int displayWidth, int thumbWidth, int count, int rotation,
      int[] exifDelete, int deleteCount, int[] exifFields, int[] exifValues, int modifyCount, boolean performance,
      DVPerformanceData perf);

  public native int native_SetImagePaths(int handle, String[] paths);

  public native int native_SetRawDataAddress(int handle, long bitmaps, long preData, int[] bestIndex, long reserved);

  public native Kelvory_PersonGroupInfo native_Process(int handle);

  public native int native_ApplyMerge(int handle, int faceIndex, int replaceImgIndex, OutBitmap out);

  public native int native_ApplyMultiMerge(int handle, int[] faceIndexs, int[] replaceFaceImageIndexs, OutBitmap out);

  public native Kelvory_PersonGroupInfo native_GetResultFaceInfo(int handle);

  public native void native_SetDebugable(int handle, int flag);

  public native void native_SaveResultImage(int handle, String path, String second);

  public static native int native_ImageScore(String[] paths, ImagesScore out);

  public static native int native_ImageScoreWithRawData(long bitmaps, long preData, int length, ImagesScore out,
      SFPerformanceData perf, boolean enable);

  public native void native_UnInit(int handle);

  public native int native_SetExifInfo(int handle, long jpeg, long size);

  /**
   * File road, after native_SetImagePaths: the number of faces the detector
   * found in each frame (waits for the decoding workers); null for a bad
   * handle or on the in-memory road.
   */
  public native int[] native_GetFrameFaceCounts(int handle);

  /**
   * File road, after native_SetImagePaths: the number of faces of each frame
   * whose eyes the blink engine sees open (it runs the smile and blink pass
   * that native_Process would run, once); null for a bad handle, on the
   * in-memory road, or when the engines fail.
   */
  public native int[] native_GetFrameOpenEyeCounts(int handle);

  /**
   * File road, after native_SetImagePaths: the scoring service's score of
   * each frame, measured on the frames and faces the service already
   * decoded and found (nothing is decoded again); null for a bad handle, on
   * the in-memory road, or when it fails.
   */
  public native int[] native_GetFrameScores(int handle);

  /**
   * File road, before native_Process: makes frame index the reference frame
   * (frame 0); the other frames keep their order. Frame indexes reported
   * afterwards are in that new order. 0, or 2 for a bad handle or index.
   */
  public native int native_SetReferenceFrame(int handle, int index);
}
