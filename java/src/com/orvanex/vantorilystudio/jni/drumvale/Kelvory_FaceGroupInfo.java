package com.orvanex.vantorilystudio.jni.drumvale;

import android.graphics.Rect;

/** One person: its candidate faces (or null), the face now in use, the selected candidate. */
public class Kelvory_FaceGroupInfo {
  public final Kelvory_FaceInfo[] mFaces;
  public final Rect mCurrentRect;
  public final int mSelected;

  public Kelvory_FaceGroupInfo(Kelvory_FaceInfo[] faces, Rect currentRect, int selected) {
    mFaces = faces;
    mCurrentRect = currentRect;
    mSelected = selected;
  }
}
