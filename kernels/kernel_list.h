// The one list of kernels, in registry order (also the order of the GPU module's entries).
// K(name, Block, item) is a kernel that is built; P(name) holds the place of a kernel whose
// look has not landed yet. Adding a kernel is turning its P line into a K line and including
// its header in kernels/kernel_headers.h.
#pragma once

#define SFX_KERNELS(K, P)                 \
  K(k_import, ImportBlock, importItem)    \
  K(k_export, ExportBlock, exportItem)    \
  K(k_sig, SigBlock, sigItem)             \
  K(k_h2f, H2fBlock, h2fItem)             \
  K(k_copyf, CopyfBlock, copyfItem)       \
  K(k_slit, SlitBlock, slitItem)          \
  K(k_echo, EchoBlock, echoItem)          \
  K(k_split, SplitBlock, splitItem)       \
  K(k_motion, MotionBlock, motionItem)    \
  K(k_stut, StutBlock, stutItem)          \
  K(k_finish, FinishBlock, finishItem)    \
  K(k_blocks, BlocksBlock, blocksItem)    \
  K(k_strip, StripBlock, stripItem)       \
  K(k_contact, ContactBlock, contactItem) \
  K(k_lums, LumsBlock, lumsItem)          \
  K(k_bm, BmBlock, bmItem)                \
  K(k_coh, CohBlock, cohItem)             \
  K(k_meltinit, MeltinitBlock, meltinitItem) \
  K(k_warp, WarpBlock, warpPixel)         \
  K(k_bits, BitsBlock, bitsItem)          \
  K(k_meltfinal, MeltfinalBlock, meltfinalItem) \
  K(k_cells, CellsBlock, cellsItem)       \
  K(k_quant, QuantBlock, quantItem)       \
  K(k_edge, EdgeBlock, edgeItem)          \
  K(k_display, DisplayBlock, displayItem) \
  K(k_small, SmallBlock, smallItem)       \
  K(k_blur, BlurBlock, blurItem)          \
  K(k_text, TextBlock, textItem)          \
  K(k_gcell, GcellBlock, gcellItem)       \
  K(k_gstats, GstatsBlock, gstatsItem)    \
  K(k_gtone, GtoneBlock, gtoneItem)       \
  K(k_ggrow, GgrowBlock, ggrowItem)       \
  K(k_gmap, GmapBlock, gmapItem)          \
  K(k_grender, GrenderBlock, grenderItem) \
  K(k_gfx, GfxBlock, gfxItem)             \
  K(k_fsense, FsenseBlock, fsensePixel) \
  K(k_fchroma, FchromaBlock, fchromaItem) \
  K(k_ftape, FtapeBlock, ftapeItem)     \
  K(k_fdct, FdctBlock, fdctItem)        \
  K(k_fidct, FidctBlock, fidctItem)     \
  K(k_fdisplay, FdisplayBlock, fdisplayItem) \
  K(k_fglow, FglowBlock, fglowItem)     \
  K(k_fview, FviewBlock, fviewItem)     \
  K(k_opwarp, OpwarpBlock, opwarpItem)   \
  K(k_opdebug, OpdebugBlock, opdebugItem) \
  K(k_tscore, TscoreBlock, tscoreItem)  \
  K(k_tgrade, TgradeBlock, tgradeItem)  \
  K(k_tline, TlineBlock, tlineItem)       \
  K(k_trect, TrectBlock, trectItem)     \
  K(k_tring, TringBlock, tringItem)     \
  K(k_tmark, TmarkBlock, tmarkItem)     \
  K(k_ttext, TtextBlock, ttextItem)     \
  K(k_tcomp, TcompBlock, tcompItem)     \
  K(k_tclear, TclearBlock, tclearItem)  \
  K(k_shard, ShardBlock, shardItem)       \
  K(k_shardfin, ShardFinBlock, shardfinItem) \
  K(k_sdown, SdownBlock, sdownItem)       \
  K(k_sclear, SclearBlock, sclearItem)    \
  K(k_ssplat, SplatBlock, ssplatPoint)    \
  K(k_scomp, ScompBlock, scompItem)       \
  K(k_sglowsrc, SglowsrcBlock, sglowsrcItem)

// Names only, for loops that need every place of the list.
#define SFX_KERNEL_NAME_K(name, Block, item) #name,
#define SFX_KERNEL_NAME_P(name) #name,
