package com.orvanex.vantorilystudio.jni.drumvale;

import android.graphics.Bitmap;
import android.graphics.Rect;

/** One candidate face: thumbnail, rectangle in its frame, frame index, orientation code. */
public class Kelvory_FaceInfo {
  public final Bitmap mThumb;
  public final Rect mRect;
  public final int mFrameIndex;
  public final int mOrient;

  public Kelvory_FaceInfo(Bitmap thumb, Rect rect, int frameIndex, int orient) {
    mThumb = thumb;
    mRect = rect;
    mFrameIndex = frameIndex;
    mOrient = orient;
  }
}
