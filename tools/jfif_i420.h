// A BGR picture as a JPEG decoder or a camera hands it to the face engine:
// JFIF Y at full size, then Cb and Cr averaged over 2 x 2 (I420 order), of
// the picture's even-sized top-left part.  Shared by the tools that run the
// engine on decoded photos (face_eval, sb_train).
#ifndef KV_TOOLS_JFIF_I420_H
#define KV_TOOLS_JFIF_I420_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

#include "osvl_offscreen.h"

// The I420 picture over `buf` (resized to w h 3 / 2 bytes); its planes
// point into `buf`, which must outlive it.
inline OSVL_OFFSCREEN JfifI420(const cv::Mat& bgr, std::vector<uint8_t>* buf) {
  const int w = bgr.cols & ~1, h = bgr.rows & ~1;
  buf->assign((size_t)w * h * 3 / 2, 0);
  OSVL_OFFSCREEN img{};
  img.format = OSVL_PAF_I420;
  img.width = w;
  img.height = h;
  img.plane[0] = buf->data();
  img.plane[1] = buf->data() + (size_t)w * h;
  img.plane[2] = img.plane[1] + (size_t)(w / 2) * (h / 2);
  img.pitch[0] = w;
  img.pitch[1] = img.pitch[2] = w / 2;
  if (w == 0 || h == 0) return img;
  cv::Mat ycc, half;
  cv::cvtColor(bgr(cv::Rect(0, 0, w, h)), ycc, cv::COLOR_BGR2YCrCb);
  cv::resize(ycc, half, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
  std::vector<cv::Mat> c, hc;
  cv::split(ycc, c);
  cv::split(half, hc);
  c[0].copyTo(cv::Mat(h, w, CV_8U, img.plane[0]));
  hc[2].copyTo(cv::Mat(h / 2, w / 2, CV_8U, img.plane[1]));
  hc[1].copyTo(cv::Mat(h / 2, w / 2, CV_8U, img.plane[2]));
  return img;
}

#endif
