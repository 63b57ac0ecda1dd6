<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Aboutdialog</name>
    <message>
        <source>Dialog</source>
        <translation>Mirava</translation>
    </message>
    <message>
        <source>str_about</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>update</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>policy</source>
        <translation>隐私政策</translation>
    </message>
    <message>
        <source>protocol</source>
        <translation>服务协议</translation>
    </message>
    <message>
        <source>This is the latest version</source>
        <translation>当前已是最新版本</translation>
    </message>
</context>
<context>
    <name>AddOnlineDevDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Mirava</translation>
    </message>
    <message>
        <source>str_add_device</source>
        <translation>添加设备</translation>
    </message>
    <message>
        <source>str_start_mirror</source>
        <translation>开始投屏</translation>
    </message>
</context>
<context>
    <name>ConnectcodeerrDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Mirava</translation>
    </message>
    <message>
        <source>str_add_device</source>
        <translation>添加设备</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;str_password_err&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;投屏码错误&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>str_input</source>
        <translation>重新输入</translation>
    </message>
</context>
<context>
    <name>ConnectingDialog</name>
    <message>
        <source>Reconnecting</source>
        <translation>正在重连</translation>
    </message>
    <message>
        <source>ReconnectingTip01</source>
        <translation>网络异常！正在重连：%1 次（共 %2 次）</translation>
    </message>
    <message>
        <source>str_cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>CustomMessageBox</name>
    <message>
        <source>Dialog</source>
        <translation>Mirava</translation>
    </message>
    <message>
        <source>Pelmira</source>
        <translation>Mirava</translation>
    </message>
    <message>
        <source>Waiting for screen sharing permission, please wait...</source>
        <translation>正在等待投屏许可，请稍候...</translation>
    </message>
    <message>
        <source>Allowed</source>
        <translation>允许</translation>
    </message>
    <message>
        <source>Denyed</source>
        <translation>拒绝</translation>
    </message>
</context>
<context>
    <name>DialogPassword</name>
    <message>
        <source>Dialog</source>
        <translation>网络：%1</translation>
    </message>
    <message>
        <source>inputPS</source>
        <translation>请输入密码</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>loading</source>
        <translation>正在连接...</translation>
    </message>
    <message>
        <source>ps_error</source>
        <translation>连接失败</translation>
    </message>
    <message>
        <source>keep_same_network</source>
        <translation>请确保电脑与接收端处于同一网络</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Incorrect_input</source>
        <translation>输入错误或未连接到同一网络</translation>
    </message>
    <message>
        <source>Please enter again</source>
        <translation>请重新输入</translation>
    </message>
    <message>
        <source>input password</source>
        <translation>请输入密码</translation>
    </message>
    <message>
        <source>input %1 password</source>
        <translation>请输入%1的密码</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>输入不能为空！</translation>
    </message>
</context>
<context>
    <name>DialogPublic</name>
    <message>
        <source>Dialog</source>
        <translation>网络：%1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>str_deny</source>
        <translation>拒绝</translation>
    </message>
    <message>
        <source>str_accept</source>
        <translation>接受</translation>
    </message>
</context>
<context>
    <name>DialogReconnect</name>
    <message>
        <source>Dialog</source>
        <translation>Mirava</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>ReconnectingTip01</source>
        <translation>网络异常！正在重连：%1 次（共 %2 次）</translation>
    </message>
</context>
<context>
    <name>Dialogpwerror</name>
    <message>
        <source>Dialog</source>
        <translation>Mirava</translation>
    </message>
    <message>
        <source>Incorrect_input</source>
        <translation>输入错误或未连接到同一网络</translation>
    </message>
    <message>
        <source>Please enter again</source>
        <translation>请重新输入</translation>
    </message>
</context>
<context>
    <name>GroupDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Mirava</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;str_mirrordevice&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;投屏设备&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>GroupMirror</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Auto Accept</source>
        <translation>自动接受</translation>
    </message>
    <message>
        <source>need Auth</source>
        <translation>通知我</translation>
    </message>
    <message>
        <source>str_InviteCast</source>
        <translation>投屏邀请</translation>
    </message>
    <message>
        <source>str_devicename</source>
        <translation>名称 </translation>
    </message>
    <message>
        <source>str_get_logs</source>
        <translation>获取日志</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14pt; color:#ffffff;&quot;&gt;TolvekCast&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>str_connect_same_net</source>
        <translation>网络通信异常，请检查网络连接！</translation>
    </message>
    <message>
        <source>loading</source>
        <translation>正在连接...</translation>
    </message>
    <message>
        <source>str_unknow</source>
        <translation>无网络连接</translation>
    </message>
    <message>
        <source>str_ethernet</source>
        <translation>&lt;有线网络&gt;</translation>
    </message>
    <message>
        <source>str_gsm</source>
        <translation>&lt;移动网络&gt;</translation>
    </message>
    <message>
        <source>str_current_network</source>
        <translation>当前网络：%1</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;当前网络: &lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>Network: </translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;Mirava-Q7-5G&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation> </translation>
    </message>
    <message>
        <source>Screening guide</source>
        <translation>投屏指引</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Connect_to&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>已连接到:</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;D&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;IP&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>exclusive</source>
        <translation>锁定投屏</translation>
    </message>
    <message>
        <source>fullscreen</source>
        <translation>独占全屏</translation>
    </message>
    <message>
        <source>dirconnet</source>
        <translation>断开连接</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>已就绪</translation>
    </message>
    <message>
        <source>share</source>
        <translation>一键传屏</translation>
    </message>
    <message>
        <source>tv_mirror</source>
        <translation>反向传屏</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;来源:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>投电脑全屏</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>投拓展屏</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>投程序窗口</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;当前网络:MiravaQ7-5&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please input pincode or IP</source>
        <translation>输入IP或投屏码连接</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>输入不能为空！</translation>
    </message>
    <message>
        <source>Ready to share</source>
        <translation>准备投屏</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>还原</translation>
    </message>
    <message>
        <source>str_unexclusive</source>
        <translation>取消独占</translation>
    </message>
    <message>
        <source>str_lock_cast</source>
        <translation>禁止他人投屏</translation>
    </message>
    <message>
        <source>str_unlock_cast</source>
        <translation>允许他人投屏</translation>
    </message>
    <message>
        <source>Server has disabled this feature!</source>
        <translation>接收端已禁用此功能！</translation>
    </message>
    <message>
        <source>Sharing screen</source>
        <translation>正在传屏</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>已暂停</translation>
    </message>
    <message>
        <source>Please stop TV Mirror first!</source>
        <translation>请先停止 TV Mirror！</translation>
    </message>
    <message>
        <source>openfile</source>
        <translation>打开文件</translation>
    </message>
</context>
<context>
    <name>Mastercontrol</name>
    <message>
        <source>Dialog</source>
        <translation>Mirava</translation>
    </message>
</context>
<context>
    <name>Messenger</name>
    <message>
        <source>Wait for permission…</source>
        <translation>等待许可…</translation>
    </message>
    <message>
        <source>TVMirror_Request is denied!</source>
        <translation>服务器拒绝了您的投屏查看请求</translation>
    </message>
    <message>
        <source>Request is denied!</source>
        <translation>请求被拒绝！</translation>
    </message>
    <message>
        <source>Request timed out!</source>
        <translation>请求超时！</translation>
    </message>
    <message>
        <source>Invitation for sharing screen</source>
        <translation> 邀请您共享屏幕</translation>
    </message>
</context>
<context>
    <name>NetworkInfo</name>
    <message>
        <source>########## 设备%1 ############</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>接口名称：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备名称：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>硬件地址：</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>OfflinehistoryWidget</name>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt;&quot;&gt;str_listnull&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt;&quot;&gt;暂无连接记录&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>OnlineWidget</name>
    <message>
        <source>Please input pincode or IP</source>
        <translation>请输入PIN码或IP地址连接</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>输入不能为空！</translation>
    </message>
    <message>
        <source>str_devices_list</source>
        <translation>设备列表</translation>
    </message>
    <message>
        <source>History</source>
        <translation>历史列表</translation>
    </message>
</context>
<context>
    <name>clientname</name>
    <message>
        <source>Connect</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>离线</translation>
    </message>
</context>
<context>
    <name>devicename</name>
    <message>
        <source>Dialog</source>
        <translation>Mirava</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>name show server</source>
        <translation>您的名称将显示在接收端</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>输入不能为空！</translation>
    </message>
</context>
<context>
    <name>PreviewDrawWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
<context>
    <name>desktop_preview</name>
    <message>
        <source>Loading...</source>
        <translation>正在连接...</translation>
    </message>
    <message>
        <source>Server has disabled this feature!</source>
        <translation>接收端已禁用此功能!</translation>
    </message>
</context>
<context>
    <name>desktop_preview_toolbar</name>
    <message>
        <source>Server has disabled this feature!</source>
        <translation>接收端已禁用此功能!</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
<context>
    <name>desktop_preview_v2</name>
    <message>
        <source>Server has disabled this feature!</source>
        <translation>接收端已禁用此功能!</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
</TS>
