<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Aboutdialog</name>
    <message>
        <source>Dialog</source>
        <translation>Network: %1</translation>
    </message>
    <message>
        <source>str_about</source>
        <translation>About</translation>
    </message>
    <message>
        <source>update</source>
        <translation>Check Update</translation>
    </message>
    <message>
        <source>policy</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>protocol</source>
        <translation>Service Agreement</translation>
    </message>
    <message>
        <source>This is the latest version</source>
        <translation>This is the latest version</translation>
    </message>
</context>
<context>
    <name>AddOnlineDevDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Network: %1</translation>
    </message>
    <message>
        <source>str_add_device</source>
        <translation>Add Device</translation>
    </message>
    <message>
        <source>str_start_mirror</source>
        <translation>Start Mirroring</translation>
    </message>
</context>
<context>
    <name>ConnectcodeerrDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Network: %1</translation>
    </message>
    <message>
        <source>str_add_device</source>
        <translation>Add Device</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;str_password_err&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;Incorrect code&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>str_input</source>
        <translation>Enter Again</translation>
    </message>
</context>
<context>
    <name>ConnectingDialog</name>
    <message>
        <source>Reconnecting</source>
        <translation>Reconnecting</translation>
    </message>
    <message>
        <source>ReconnectingTip01</source>
        <translation>Network error! Reconnecting: %1 (Total : %2)</translation>
    </message>
    <message>
        <source>str_cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>CustomMessageBox</name>
    <message>
        <source>Dialog</source>
        <translation>Network: %1</translation>
    </message>
    <message>
        <source>Pelmira</source>
        <translation>Mirava</translation>
    </message>
    <message>
        <source>Waiting for screen sharing permission, please wait...</source>
        <translation>Waiting for screen sharing permission, please wait...</translation>
    </message>
    <message>
        <source>Allowed</source>
        <translation>Allow</translation>
    </message>
    <message>
        <source>Denyed</source>
        <translation>Deny</translation>
    </message>
</context>
<context>
    <name>DialogPassword</name>
    <message>
        <source>Dialog</source>
        <translation>Network: %1</translation>
    </message>
    <message>
        <source>inputPS</source>
        <translation>Please enter the password</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>loading</source>
        <translation>Connecting...</translation>
    </message>
    <message>
        <source>ps_error</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source>keep_same_network</source>
        <translation>Make sure this PC and the receiver are on the same network</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Incorrect_input</source>
        <translation>Incorrect input or not connected to the same network</translation>
    </message>
    <message>
        <source>Please enter again</source>
        <translation>Please enter again</translation>
    </message>
    <message>
        <source>input password</source>
        <translation>please input password</translation>
    </message>
    <message>
        <source>input %1 password</source>
        <translation>please input  %1 password</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>Input cannot be empty!</translation>
    </message>
</context>
<context>
    <name>DialogPublic</name>
    <message>
        <source>Dialog</source>
        <translation>Network: %1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>str_deny</source>
        <translation>Deny</translation>
    </message>
    <message>
        <source>str_accept</source>
        <translation>Accept</translation>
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
        <translation>Cancel</translation>
    </message>
    <message>
        <source>ReconnectingTip01</source>
        <translation>Network error! Reconnecting: %1 (Total : %2)</translation>
    </message>
</context>
<context>
    <name>Dialogpwerror</name>
    <message>
        <source>Dialog</source>
        <translation>Network: %1</translation>
    </message>
    <message>
        <source>Incorrect_input</source>
        <translation>Incorrect input or not connected to the same network</translation>
    </message>
    <message>
        <source>Please enter again</source>
        <translation>Please enter again</translation>
    </message>
</context>
<context>
    <name>GroupDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Network: %1</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;str_mirrordevice&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14pt;&quot;&gt;Devices&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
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
        <translation>Auto-accept</translation>
    </message>
    <message>
        <source>need Auth</source>
        <translation>Notify me</translation>
    </message>
    <message>
        <source>str_InviteCast</source>
        <translation>Invitation for Mirroring</translation>
    </message>
    <message>
        <source>str_devicename</source>
        <translation>Name </translation>
    </message>
    <message>
        <source>str_get_logs</source>
        <translation>Get Logs</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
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
        <translation>Network error! Please check the network connection</translation>
    </message>
    <message>
        <source>loading</source>
        <translation>Connecting...</translation>
    </message>
    <message>
        <source>str_unknow</source>
        <translation>No Network Connection</translation>
    </message>
    <message>
        <source>str_ethernet</source>
        <translation>&lt;Ethernet&gt;</translation>
    </message>
    <message>
        <source>str_gsm</source>
        <translation>&lt;Mobile network&gt;</translation>
    </message>
    <message>
        <source>str_current_network</source>
        <translation>Network: %1</translation>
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
        <translation>User Guide</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Connect_to&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>Connected to:</translation>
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
        <translation>Block Others</translation>
    </message>
    <message>
        <source>fullscreen</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>dirconnet</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>Ready to share</translation>
    </message>
    <message>
        <source>share</source>
        <translation>Share Screen</translation>
    </message>
    <message>
        <source>tv_mirror</source>
        <translation>TV Mirror</translation>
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
        <translation>Enter IP or PIN code to connect</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>Input cannot be empty!</translation>
    </message>
    <message>
        <source>Ready to share</source>
        <translation>Ready to share</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>str_unexclusive</source>
        <translation>Allow Others</translation>
    </message>
    <message>
        <source>str_lock_cast</source>
        <translation>Block others from casting</translation>
    </message>
    <message>
        <source>str_unlock_cast</source>
        <translation>Allow others to cast</translation>
    </message>
    <message>
        <source>Server has disabled this feature!</source>
        <translation>Receiver has disabled this feature!</translation>
    </message>
    <message>
        <source>Sharing screen</source>
        <translation>Sharing</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>Please stop TV Mirror first!</source>
        <translation>Please stop TV Mirror first!</translation>
    </message>
    <message>
        <source>openfile</source>
        <translation>Open a file</translation>
    </message>
</context>
<context>
    <name>Mastercontrol</name>
    <message>
        <source>Dialog</source>
        <translation>Network: %1</translation>
    </message>
</context>
<context>
    <name>Messenger</name>
    <message>
        <source>Wait for permission…</source>
        <translation>Wait for permission…</translation>
    </message>
    <message>
        <source>TVMirror_Request is denied!</source>
        <translation>The Server refuse your TV Mirroring</translation>
    </message>
    <message>
        <source>Request is denied!</source>
        <translation>Request is denied!</translation>
    </message>
    <message>
        <source>Request timed out!</source>
        <translation>Request timed out!</translation>
    </message>
    <message>
        <source>Invitation for sharing screen</source>
        <translation> is inviting you to share screen</translation>
    </message>
</context>
<context>
    <name>NetworkInfo</name>
    <message>
        <source>########## 设备%1 ############</source>
        <translation>########## Device %1 ############</translation>
    </message>
    <message>
        <source>接口名称：</source>
        <translation>Interface name:</translation>
    </message>
    <message>
        <source>设备名称：</source>
        <translation>Device name:</translation>
    </message>
    <message>
        <source>硬件地址：</source>
        <translation>Hardware address:</translation>
    </message>
</context>
<context>
    <name>OfflinehistoryWidget</name>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt;&quot;&gt;str_listnull&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt;&quot;&gt;No connection history yet&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>OnlineWidget</name>
    <message>
        <source>Please input pincode or IP</source>
        <translation>Enter IP or PIN code to connect</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>Input cannot be empty!</translation>
    </message>
    <message>
        <source>str_devices_list</source>
        <translation>Device List</translation>
    </message>
    <message>
        <source>History</source>
        <translation>History</translation>
    </message>
</context>
<context>
    <name>clientname</name>
    <message>
        <source>Connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>Offline</translation>
    </message>
</context>
<context>
    <name>devicename</name>
    <message>
        <source>Dialog</source>
        <translation>Network: %1</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>name show server</source>
        <translation>Your name will be showed on receiver</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Input cannot be empty!</source>
        <translation>Input cannot be empty!</translation>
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
        <translation>Connecting...</translation>
    </message>
    <message>
        <source>Server has disabled this feature!</source>
        <translation>Receiver has disabled this feature!</translation>
    </message>
</context>
<context>
    <name>desktop_preview_toolbar</name>
    <message>
        <source>Server has disabled this feature!</source>
        <translation>Receiver has disabled this feature!</translation>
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
        <translation>Receiver has disabled this feature!</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
</TS>
